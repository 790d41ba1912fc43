// The about panel (635 x 358). The editor draws the credit lines over its left
// part (x 30 to 606, from y 35 down in 18-pixel lines), the version number at
// (570, 328) and a close mark in the top-right corner (595, 10, 30 x 30), so
// those areas stay plain and dark; the decoration lives along the edges and in
// a faint emblem on the right.

#include "Painters.h"

#include <cmath>

namespace artwork
{

juce::Image drawAboutPanel (const Fonts& fonts)
{
    auto image = makeImage (635, 358);
    const auto bounds = image.getBounds().toFloat();
    const auto panel = bounds.reduced (1.0f);
    constexpr float corner = 14.0f;

    {
        juce::Graphics g (image);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xf2221f1e), 0.0f, 0.0f,
                                                 juce::Colour (0xf20f0e0e), 0.0f, bounds.getBottom(), false));
        g.fillRoundedRectangle (panel, corner);
    }
    addGrain (image, image.getBounds(), 0.025f, 0xab0u, true);

    juce::Graphics g (image);

    // Emblem: a knob scale with a pointer, very faint behind the right half.
    const juce::Point<float> c { 480.0f, 170.0f };
    for (int k = 0; k <= 30; ++k)
    {
        const auto a = juce::degreesToRadians (225.0f + 9.0f * static_cast<float> (k));
        const auto major = k % 5 == 0;
        const auto r1 = 104.0f, r2 = major ? 122.0f : 114.0f;
        g.setColour (palette::accent.withAlpha (major ? 0.22f : 0.12f));
        g.drawLine (c.x + r1 * std::sin (a), c.y - r1 * std::cos (a), c.x + r2 * std::sin (a), c.y - r2 * std::cos (a),
                    major ? 2.4f : 1.4f);
    }
    g.setColour (juce::Colours::white.withAlpha (0.05f));
    g.drawEllipse (c.x - 88.0f, c.y - 88.0f, 176.0f, 176.0f, 10.0f);
    g.setColour (juce::Colours::white.withAlpha (0.035f));
    g.fillEllipse (c.x - 70.0f, c.y - 70.0f, 140.0f, 140.0f);
    {
        const auto a = juce::degreesToRadians (405.0f);
        g.setColour (palette::accent.withAlpha (0.25f));
        g.drawLine (c.x + 20.0f * std::sin (a), c.y - 20.0f * std::cos (a), c.x + 64.0f * std::sin (a), c.y - 64.0f * std::cos (a), 5.0f);
    }
    drawTrackedText (g, "V", fonts.heavyFont (86.0f), c.x, c.y + 30.0f, 0.0f, juce::Colours::white.withAlpha (0.06f));

    // Accent rules: a bar at the top, a hairline above the footer.
    g.setColour (palette::accent);
    g.fillRoundedRectangle (30.0f, 16.0f, 120.0f, 3.0f, 1.5f);
    g.setColour (palette::accent.withAlpha (0.35f));
    g.fillRect (30.0f, 316.0f, 575.0f, 1.0f);

    drawLabel (g, "VERSION", fonts.techFont (9.0f), 533.0f, 337.0f, 2.5f, palette::creamDim);
    drawLabel (g, "DUAL NEURAL DRIVE", fonts.techFont (9.0f), 96.0f, 337.0f, 2.5f, palette::creamDim);

    // Border: thin light edge inside a dark outline.
    g.setColour (juce::Colours::black);
    g.drawRoundedRectangle (panel, corner, 1.5f);
    g.setColour (palette::accent.withAlpha (0.45f));
    g.drawRoundedRectangle (panel.reduced (2.0f), corner - 2.0f, 1.0f);
    return image;
}

} // namespace artwork
