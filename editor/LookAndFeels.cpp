/*
 * Implements the custom drawing for the editor's controls: film-strip knobs, outline knobs,
 * invisible profile combo boxes with their pop-up list, and image toggle buttons. Each drawing
 * routine picks what to draw from the control's state. A knob maps its normalised position to a
 * frame or an arc angle, and a toggle maps its on and pressed states to a frame rectangle. The
 * frame-picking maths lives in the static helpers frameIndexFor and frameSourceFor, which paint
 * code calls with the stored strip and frame count. Until setImage supplies a valid strip, both
 * image-based paths fall back to plain drawing.
 */
#include "PluginEditor.h"
#include "EditorGeometry.h"

#include <cmath>

using Editor = TolmeravinAudioProcessorEditor;

//==============================================================================
Editor::FilmStripLookAndFeel::~FilmStripLookAndFeel() = default;

void Editor::FilmStripLookAndFeel::setImage (juce::Image newImage)
{
    image = std::move (newImage);
    // The frame count is fixed here whatever the image holds. The frame height is then the image
    // height divided by it, in integer pixels.
    numFrames = 101;
}

int Editor::FilmStripLookAndFeel::frameIndexFor (float sliderPos, int frameCount) noexcept
{
    const auto last = std::max (0, frameCount - 1);
    return juce::jlimit (0, last, EditorGeometry::roundHalfAway (sliderPos * (float) last));
}

void Editor::FilmStripLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                     float sliderPos, float, float, juce::Slider&)
{
    // Without a strip the knob is drawn as a filled disc in the accent colour, so it still shows
    // where it is.
    if (! image.isValid())
    {
        g.setColour (accentColour());
        g.fillEllipse ((float) x, (float) y, (float) width, (float) height);
        return;
    }

    // Frames are stacked top to bottom; rows left over at the bottom never show.
    const auto frameHeight = image.getHeight() / numFrames;
    const auto index = frameIndexFor (sliderPos, numFrames);

    // Only the chosen frame's band of rows is copied, stretched to the slider's bounds. The final
    // false draws the image's own pixels rather than filling its alpha with the current colour.
    g.drawImage (image, x, y, width, height, 0, index * frameHeight, image.getWidth(), frameHeight, false);
}

//==============================================================================
void Editor::OutlineKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                       float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                                                       juce::Slider&)
{
    // All sizes scale with r, 43 % of the shorter side. A 56 px knob gives r of about 24.1, so the
    // dark disc spans 1.46 r and the ring 1.28 r, both inside the arcs.
    const auto r = (float) std::min (width, height) * 0.43f;
    const auto cx = (float) x + (float) width * 0.5f;
    const auto cy = (float) y + (float) height * 0.5f;
    // With the editor's rotary range of 1.25 pi to 2.75 pi, position 0.5 lands at 2 pi, which is
    // straight up.
    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    const juce::Colour trackGrey (0xffa6a6a6u);
    const juce::PathStrokeType arcStroke (3.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    g.setColour (juce::Colour (0x94000000u));
    g.fillEllipse (cx - 0.73f * r, cy - 0.73f * r, 1.46f * r, 1.46f * r);

    juce::Path track;
    track.addCentredArc (cx, cy, r, r, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (trackGrey);
    g.strokePath (track, arcStroke);

    juce::Path value;
    value.addCentredArc (cx, cy, r, r, 0.0f, rotaryStartAngle, angle, true);
    g.setColour (accentColour());
    g.strokePath (value, arcStroke);

    g.setColour (trackGrey);
    g.drawEllipse (cx - 0.64f * r, cy - 0.64f * r, 1.28f * r, 1.28f * r, 1.25f);

    // In JUCE's arc convention angle 0 points up and angles grow clockwise, hence x adds sin and y
    // subtracts cos. The pointer runs from 18 % to 65 % of r.
    const auto sinA = std::sin (angle);
    const auto cosA = std::cos (angle);
    g.setColour (accentColour());
    g.drawLine (cx + 0.18f * r * sinA, cy - 0.18f * r * cosA,
                cx + 0.65f * r * sinA, cy - 0.65f * r * cosA, 2.0f);
}

//==============================================================================
juce::Font Editor::ProfileComboLookAndFeel::getPopupMenuFont()
{
    return juce::Font (13.0f, juce::Font::plain);
}

void Editor::ProfileComboLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator,
                                                                 int standardMenuItemHeight,
                                                                 int& idealWidth, int& idealHeight)
{
    // First the framework's own sizing rule, then our fixed row heights.
    if (isSeparator)
    {
        idealWidth = 50;
        idealHeight = standardMenuItemHeight > 0 ? standardMenuItemHeight / 10 : 10;
    }
    else
    {
        auto font = getPopupMenuFont();

        if (standardMenuItemHeight > 0 && font.getHeight() > (float) standardMenuItemHeight / 1.3f)
            font.setHeight ((float) standardMenuItemHeight / 1.3f);

        idealHeight = standardMenuItemHeight > 0 ? standardMenuItemHeight
                                                 : EditorGeometry::roundHalfAway (font.getHeight() * 1.3f);
        // Width is the text width rounded up, plus two row heights of padding taken from the
        // height computed just above, not the fixed height set below.
        idealWidth = (int) std::ceil (font.getStringWidthFloat (text)) + idealHeight * 2;
    }

    // The floor also applies to separators, so their 50 becomes 96.
    idealWidth = std::max (idealWidth, 96);
    idealHeight = isSeparator ? 4 : 18;
}

bool Editor::ProfileComboLookAndFeel::shouldPopupMenuScaleWithTargetComponent (const juce::PopupMenu::Options&)
{
    // Returning false keeps the pop-up list at its own size instead of scaling it with the combo
    // box.
    return false;
}

void Editor::ProfileComboLookAndFeel::drawComboBox (juce::Graphics&, int, int, bool, int, int, int, int, juce::ComboBox&)
{
    // The editor paints the profile panel behind the box.
}

juce::Font Editor::ProfileComboLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    // A 1 px font, together with the transparent text colour set on the box, keeps the box's own
    // label from showing over the painted panel.
    return juce::Font (1.0f, juce::Font::plain);
}

//==============================================================================
Editor::ImageToggleButton::~ImageToggleButton() = default;

void Editor::ImageToggleButton::setImage (juce::Image newImage)
{
    image = std::move (newImage);
    numFrames = 2;
}

juce::Rectangle<int> Editor::ImageToggleButton::frameSourceFor (const juce::Image& strip, int frameCount,
                                                                bool toggled, bool drawnAsDown)
{
    // The frame count is taken as at least 1. Toggled selects frame 1 when it exists, and pressing
    // moves one frame further but stops at the last. With 2 frames, a pressed button shows frame 1
    // whether toggled or not.
    const auto n = std::max (1, frameCount);
    auto index = toggled ? std::min (1, n - 1) : 0;

    if (drawnAsDown && n > 1)
        index = std::min (index + 1, n - 1);

    // Orientation comes from the strip's shape: taller than wide means frames are stacked,
    // otherwise they sit side by side. For a 66 by 142 strip with 2 frames, frame 1 is the 66 by
    // 71 rectangle at y 71.
    if (strip.getWidth() < strip.getHeight())
    {
        const auto frameHeight = strip.getHeight() / n;
        return { 0, index * frameHeight, strip.getWidth(), frameHeight };
    }

    const auto frameWidth = strip.getWidth() / n;
    return { index * frameWidth, 0, frameWidth, strip.getHeight() };
}

void Editor::ImageToggleButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                                             bool shouldDrawButtonAsDown)
{
    if (! image.isValid())
    {
        getLookAndFeel().drawToggleButton (g, *this, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
        return;
    }

    const auto source = frameSourceFor (image, numFrames, getToggleState(), shouldDrawButtonAsDown);
    // The chosen frame is stretched to fill the whole button.
    g.drawImage (image, 0, 0, getWidth(), getHeight(),
                 source.getX(), source.getY(), source.getWidth(), source.getHeight());
}
