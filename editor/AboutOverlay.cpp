/*
 * Draws a darkened credits panel over the editor, and turns any click on it into closing the
 * panel, opening a link first if the click lands on one. Every position is written on the 1000 x
 * 800 design canvas and goes through designRect each time it is used. That way painting and hit
 * testing share one mapping at any window size. setContent supplies the panel art and the typeface
 * and turns on clicks. paint draws the credits row by row, and mouseDown hides the overlay.
 */
#include "PluginEditor.h"
#include "EditorGeometry.h"

using Overlay = TolmeravinAudioProcessorEditor::AboutOverlay;

namespace
{
// Fourteen lines, each ended by a line break; the split yields a fifteenth,
// empty line. Link lines hold "http" or "@" so that they are drawn in the accent.
const char* const creditsText =
    "VELTRAMOND\n"
    "By Ferrowyn Sound\n"
    "https://ferrowyn.example.com\n"
    "https://social.example.com/ferrowynsound\n"
    "\n"
    "Development and GUI\n"
    "contact@ferrowyn.example.com\n"
    "Developed by Ilse Marrow\n"
    "Artwork by Tobiah Quill\n"
    "https://quill-art.example.com\n"
    "VST is a registered trademark of Steinberg\n"
    "\n"
    "\n"
    "Thank you for playing\n";

// Credit row i starts at firstLineTop + i * linePitch in design units, so row 6 spans 425 to 443.
constexpr float firstLineTop = 317.0f;
constexpr float linePitch = 18.0f;
constexpr float textLeft = 206.0f;
constexpr float textRight = 782.0f;

struct Link
{
    float x, y, w, h;
    const char* target;
};

// Each link sits exactly on a credit line: lines 2, 3, 6 and 9.
const Link links[Overlay::numLinks] = {
    { 206.0f, 353.0f, 287.0f, 18.0f, "https://ferrowyn.example.com" },
    { 206.0f, 371.0f, 287.0f, 18.0f, "https://social.example.com/ferrowynsound" },
    { 206.0f, 425.0f, 287.0f, 18.0f, "mailto:contact@ferrowyn.example.com" },
    { 206.0f, 479.0f, 287.0f, 18.0f, "https://quill-art.example.com" },
};
} // namespace

// By default a link opens in the system's default browser; mouseDown calls nothing when openLink
// is empty.
Overlay::AboutOverlay()
    : openLink ([] (const juce::URL& url) { url.launchInDefaultBrowser(); })
{
}

Overlay::~AboutOverlay() = default;

void Overlay::setContent (juce::Image image, juce::Typeface::Ptr newTypeface)
{
    panelImage = std::move (image);
    typeface = std::move (newTypeface);
    setInterceptsMouseClicks (true, true);
}

juce::StringArray Overlay::getCreditLines()
{
    // Splits at each line break, so each entry's index is the row that getLineBounds places it on,
    // empty rows included.
    return juce::StringArray::fromLines (creditsText);
}

juce::URL Overlay::getLinkTarget (int linkIndex)
{
    if (! juce::isPositiveAndBelow (linkIndex, numLinks))
        return {};

    return juce::URL (links[linkIndex].target);
}

float Overlay::getScale() const noexcept
{
    return EditorGeometry::canvasScaleFor (getWidth(), getHeight());
}

juce::Rectangle<int> Overlay::designRect (float left, float top, float right, float bottom) const
{
    const auto s = getScale();
    // Centres the scaled canvas: at 1200 x 800 the scale is min (1.0, 1.2) = 1 and the offsets are
    // (1200 - 1000) / 2 = 100 and 0, so the close box (771, 292)-(801, 322) lands at x 871, y 292,
    // 30 pixels square.
    return EditorGeometry::mapDesignRect (s,
                                          EditorGeometry::canvasOffsetFor (getWidth(), 1000.0f, s),
                                          EditorGeometry::canvasOffsetFor (getHeight(), 800.0f, s),
                                          left, top, right, bottom);
}

juce::Font Overlay::getScaledFont (float designHeight) const
{
    return EditorGeometry::fontAtHeight (typeface, getScale() * designHeight);
}

juce::Rectangle<int> Overlay::getLineBounds (int lineIndex) const
{
    // Mapped from the line's own design position, like the link rectangles, so
    // what is drawn and what is clicked agree at every window size.
    const auto top = firstLineTop + linePitch * (float) lineIndex;
    return designRect (textLeft, top, textRight, top + linePitch);
}

juce::Rectangle<int> Overlay::getCloseBounds() const
{
    return designRect (771.0f, 292.0f, 801.0f, 322.0f);
}

juce::Rectangle<int> Overlay::getLinkBounds (int linkIndex) const
{
    // An out-of-range index, negative ones included, gives an empty rectangle, which contains no
    // point and so never matches a click.
    if (! juce::isPositiveAndBelow (linkIndex, numLinks))
        return {};

    const auto& link = links[linkIndex];
    return designRect (link.x, link.y, link.x + link.w, link.y + link.h);
}

void Overlay::mouseDown (const juce::MouseEvent& e)
{
    const auto position = e.getPosition();

    // The close box is tested before the links, so it wins wherever they might overlap.
    if (getCloseBounds().contains (position))
    {
        setVisible (false);
        return;
    }

    for (int i = 0; i < numLinks; ++i)
    {
        if (getLinkBounds (i).contains (position))
        {
            if (openLink != nullptr)
                openLink (getLinkTarget (i));

            break;
        }
    }

    // Reached after a link opens or after a click anywhere else, so every click closes the
    // overlay.
    setVisible (false);
}

void Overlay::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xb2000000u));
    g.fillRect (getLocalBounds());

    const auto panel = designRect (176.0f, 282.0f, 811.0f, 640.0f);
    g.setColour (juce::Colour (0x73000000u));
    g.fillRect (panel);

    // Without art, the panel gets a second coat of the same translucent colour.
    if (panelImage.isValid())
    {
        // The panel picture is opaque art: drawn at the fill colour's alpha it
        // would let the controls behind show through the credits.
        g.setOpacity (1.0f);
        g.drawImage (panelImage, panel.toFloat(), juce::RectanglePlacement::stretchToFit);
    }
    else
        g.fillRect (panel);

    const auto lines = getCreditLines();
    g.setFont (getScaledFont (18.0f));

    for (int i = 0; i < lines.size(); ++i)
    {
        const auto& line = lines[i];

        // Empty rows are skipped but still use up their index, which leaves blank space between
        // credit groups.
        if (line.isEmpty())
            continue;

        // Colour is chosen from the text alone; the clickable link rectangles come from the table
        // and are tested separately.
        const auto isLink = line.containsIgnoreCase ("http") || line.containsChar ('@');
        g.setColour (isLink ? accentColour() : textColour());
        g.drawText (line, getLineBounds (i).toFloat(), juce::Justification::topLeft, false);
    }

    g.setColour (accentColour());
    g.setFont (getScaledFont (20.0f));
    g.drawText ("3.2", designRect (746.0f, 610.0f, 781.0f, 620.0f).toFloat(), juce::Justification::centredLeft, false);

    g.setFont (getScaledFont (22.0f));
    // Drawn inside getCloseBounds, the same rectangle mouseDown tests for closing.
    g.drawText ("X", getCloseBounds().toFloat(), juce::Justification::centred, false);
}
