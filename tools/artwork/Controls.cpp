// Small control images: footswitch strip, indicator light strip, the profile
// arrows and the info button.

#include "Painters.h"

#include <cmath>

namespace artwork
{

namespace
{
    // Builds a closed six-vertex path on a circle of the given radius around c, with vertex k at
    // rotation + k × 60°. With the 30° rotation the footswitch passes, the vertices land at 30°,
    // 90°, 150° and so on. In JUCE's y-down coordinates that puts one vertex straight below the
    // centre and one straight above, leaving flat sides at left and right.
    juce::Path hexagon (juce::Point<float> c, float radius, float rotation)
    {
        juce::Path p;
        for (int k = 0; k < 6; ++k)
        {
            const auto a = rotation + juce::MathConstants<float>::twoPi * static_cast<float> (k) / 6.0f;
            const juce::Point<float> v { c.x + radius * std::cos (a), c.y + radius * std::sin (a) };
            // The first vertex opens the sub-path and the other five are joined by lines;
            // closeSubPath then adds the sixth edge back to the start.
            if (k == 0)
                p.startNewSubPath (v);
            else
                p.lineTo (v);
        }
        p.closeSubPath();
        return p;
    }

    // Returns a diagonal linear gradient from a light tone at the upper left (c offset by -0.7r,
    // -0.8r) to a dark tone at the lower right. Stops at 0.45, 0.55 and 0.8 add a dark band and
    // then a second reflection. Every stop is scaled by brightness, so 0.55 gives the dimmer
    // washer and 0.95 the nearly full-brightness nut.
    juce::ColourGradient chrome (juce::Point<float> c, float r, float brightness)
    {
        auto shade = [brightness] (juce::uint32 argb) { return juce::Colour (argb).withMultipliedBrightness (brightness); };
        juce::ColourGradient grad (shade (0xfff4f4f2), c.x - r * 0.7f, c.y - r * 0.8f,
                                   shade (0xff2e2d2b), c.x + r * 0.7f, c.y + r * 0.9f, false);
        grad.addColour (0.45, shade (0xff9a9894));
        grad.addColour (0.55, shade (0xff6b6965));
        grad.addColour (0.8, shade (0xffbdbbb6));
        return grad;
    }

    // One footswitch frame (66 x 71) at the given horizontal offset.
    void drawFootswitch (juce::Graphics& g, float originX, bool pressed)
    {
        // The frame is 66 wide, so originX 66 puts the second frame in the right half of the
        // 132-wide strip. A y of 35 sits near the middle of the 71-pixel height.
        const juce::Point<float> c { originX + 33.0f, 35.0f };

        // Hex nut and washer, fixed to the enclosure: identical in both frames.
        drawSoftCircleShadow (g, c, 26.0f, 5.0f, 0.7f, { 1.0f, 3.0f });
        g.setGradientFill (chrome (c, 28.0f, 0.55f));
        // The washer is 56 wide, which leaves a margin of 5 pixels on each side of the 66-pixel
        // frame for the soft shadow drawn underneath it.
        g.fillEllipse (c.x - 28.0f, c.y - 28.0f, 56.0f, 56.0f);
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.drawEllipse (c.x - 28.0f, c.y - 28.0f, 56.0f, 56.0f, 1.0f);

        // The nut's corner radius of 24.5 stays inside the washer radius of 28. The faint white
        // stroke on the smaller hexagon at 21 reads as a bevel just inside the outline.
        const auto nut = hexagon (c, 24.5f, juce::degreesToRadians (30.0f));
        g.setGradientFill (chrome (c, 24.0f, 0.95f));
        g.fillPath (nut);
        g.setColour (juce::Colours::black.withAlpha (0.55f));
        g.strokePath (nut, juce::PathStrokeType (1.0f));
        const auto facet = hexagon (c, 21.0f, juce::degreesToRadians (30.0f));
        g.setColour (juce::Colours::white.withAlpha (0.18f));
        g.strokePath (facet, juce::PathStrokeType (0.8f));

        // Threaded collar.
        g.setGradientFill (chrome (c, 17.0f, 0.7f));
        g.fillEllipse (c.x - 17.0f, c.y - 17.0f, 34.0f, 34.0f);
        // Draws three thread rings at radii 16, 14.4 and 12.8, each 1.6 inside the last.
        for (int ring = 0; ring < 3; ++ring)
        {
            const auto r = 16.0f - 1.6f * static_cast<float> (ring);
            g.setColour (juce::Colours::black.withAlpha (0.28f));
            g.drawEllipse (c.x - r, c.y - r, r * 2.0f, r * 2.0f, 0.7f);
        }

        // The plunger: a polished dome. Pressed, it sits lower and catches less light.
        const auto domeRadius = pressed ? 10.8f : 12.2f;
        // Unpressed, the dome moves up 0.6 and keeps radius 12.2; pressed, it moves down 1.2 and
        // shrinks to 10.8. Everything up to this point is identical in both frames.
        const auto d = c.translated (0.0f, pressed ? 1.2f : -0.6f);
        g.setColour (juce::Colours::black.withAlpha (pressed ? 0.45f : 0.65f));
        // The shadow is the dome plus 1 pixel all round, shifted down 2 (up) or 0.5 (pressed), so
        // the raised dome casts the longer shadow. It is drawn before the dome, so only its lower
        // rim stays visible.
        g.fillEllipse (d.x - domeRadius - 1.0f, d.y - domeRadius + (pressed ? 0.5f : 2.0f), domeRadius * 2.0f + 2.0f, domeRadius * 2.0f + 2.0f);

        // The final argument true makes this a radial gradient. It is centred 4 left of and 5
        // above the dome centre and reaches out to (domeRadius, domeRadius) from d. The pressed
        // frame uses darker stops throughout.
        juce::ColourGradient dome (juce::Colour (pressed ? 0xffcfcdc8 : 0xffffffff), d.x - 4.0f, d.y - 5.0f,
                                   juce::Colour (pressed ? 0xff2b2a28 : 0xff403e3b), d.x + domeRadius, d.y + domeRadius, true);
        dome.addColour (0.5, juce::Colour (pressed ? 0xff7c7a75 : 0xffa9a7a2));
        g.setGradientFill (dome);
        g.fillEllipse (d.x - domeRadius, d.y - domeRadius, domeRadius * 2.0f, domeRadius * 2.0f);
        g.setColour (juce::Colours::black.withAlpha (0.5f));
        g.drawEllipse (d.x - domeRadius, d.y - domeRadius, domeRadius * 2.0f, domeRadius * 2.0f, 0.8f);

        // Specular spot.
        g.setColour (juce::Colours::white.withAlpha (pressed ? 0.35f : 0.85f));
        // The spot is placed relative to d, so it follows the dome when pressed.
        g.fillEllipse (d.x - 6.5f, d.y - 7.5f, 5.0f, 3.5f);
    }

    // One light frame (57 x 58): chrome bezel, red lens, glow when lit.
    void drawLight (juce::Graphics& g, float originX, bool lit)
    {
        // The frame is 57 wide, so the second frame at originX 57 fills the right half of the
        // 114-wide strip.
        const juce::Point<float> c { originX + 28.5f, 29.0f };

        // The glow is painted first so the bezel covers its middle. Its radial alpha runs from
        // 0x90 at the centre through 0x30 at 0.45 to zero at radius 27, inside a circle of radius
        // 28 that nearly fills the frame.
        if (lit)
        {
            juce::ColourGradient glow (juce::Colour (0x90ff4058), c.x, c.y,
                                       juce::Colour (0x00ff4058), c.x + 27.0f, c.y, true);
            glow.addColour (0.45, juce::Colour (0x30ff4058));
            g.setGradientFill (glow);
            g.fillEllipse (c.x - 28.0f, c.y - 28.0f, 56.0f, 56.0f);
        }

        drawSoftCircleShadow (g, c, 11.5f, 3.0f, 0.7f, { 0.5f, 1.5f });
        g.setGradientFill (chrome (c, 11.5f, 1.0f));
        g.fillEllipse (c.x - 11.5f, c.y - 11.5f, 23.0f, 23.0f);
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.drawEllipse (c.x - 11.5f, c.y - 11.5f, 23.0f, 23.0f, 0.8f);
        // This reuses the black at 0.6 alpha set for the outline to fill a seat of radius 8.8. The
        // lens of radius 8 drawn on top leaves a dark ring 0.8 wide around it.
        g.fillEllipse (c.x - 8.8f, c.y - 8.8f, 17.6f, 17.6f);

        const auto r = 8.0f;
        // Both lenses are radial gradients centred slightly up and left of c, ending at the lower
        // right edge. The lit lens runs from a pale centre to red, and the unlit one uses much
        // darker reds.
        juce::ColourGradient lens = lit
            ? juce::ColourGradient (juce::Colour (0xffffeef0), c.x - 1.5f, c.y - 2.0f, juce::Colour (0xffa3101f), c.x + r, c.y + r, true)
            : juce::ColourGradient (juce::Colour (0xff6a1a22), c.x - 2.0f, c.y - 2.5f, juce::Colour (0xff1c0406), c.x + r, c.y + r, true);
        lens.addColour (0.4, lit ? juce::Colour (0xffff5a6c) : juce::Colour (0xff3d0b11));
        g.setGradientFill (lens);
        g.fillEllipse (c.x - r, c.y - r, r * 2.0f, r * 2.0f);

        g.setColour (juce::Colours::white.withAlpha (lit ? 0.7f : 0.35f));
        g.fillEllipse (c.x - 4.8f, c.y - 5.6f, 4.0f, 2.6f);
    }
}

// The two frames sit side by side at x 0 and x 66, so the width is 2 × 66 = 132, the size Main
// checks for pedal_toggle.png.
juce::Image drawFootswitchStrip()
{
    // Frame 0: up (pedal on); frame 1: pressed (bypassed, or held down).
    auto image = makeImage (132, 71);
    juce::Graphics g (image);
    drawFootswitch (g, 0.0f, false);
    drawFootswitch (g, 66.0f, true);
    return image;
}

// The lit frame is at x 0 and the dark frame at x 57, giving 2 × 57 = 114 wide.
juce::Image drawLightStrip()
{
    // Frame 0: lit (the untoggled bypass parameter, pedal active); frame 1: dark.
    auto image = makeImage (114, 58);
    juce::Graphics g (image);
    drawLight (g, 0.0f, true);
    drawLight (g, 57.0f, false);
    return image;
}

juce::Image drawArrow (bool pointsRight, ButtonLook look)
{
    auto image = makeImage (62, 36);
    juce::Graphics g (image);

    // Only clicked counts as pressed. Hover keeps the unpressed geometry (shadow, no sink) and
    // changes only the colours.
    const auto pressed = look == ButtonLook::clicked;
    // The 54 × 28 cap placed at (4, 4) leaves a 4-pixel margin in the 62 × 36 image for the shadow
    // and the outer outline.
    const juce::Rectangle<float> cap (4.0f, 4.0f, 54.0f, 28.0f);

    // Key cap with a small drop shadow; pressed, it sinks and loses the shadow.
    if (! pressed)
        drawSoftShadow (g, cap, 6.0f, 3.0f, 0.7f, { 0.0f, 1.5f });

    const auto body = pressed ? cap.translated (0.0f, 1.0f) : cap;
    // Hover is tested first and has its own lighter pair of colours; otherwise pressed chooses the
    // darker pair.
    const auto top = look == ButtonLook::hover ? juce::Colour (0xff3e3a38) : juce::Colour (pressed ? 0xff1e1c1b : 0xff34312f);
    const auto bottom = look == ButtonLook::hover ? juce::Colour (0xff1f1d1c) : juce::Colour (pressed ? 0xff121110 : 0xff1a1918);
    g.setGradientFill (juce::ColourGradient (top, 0.0f, body.getY(), bottom, 0.0f, body.getBottom(), false));
    g.fillRoundedRectangle (body, 6.0f);
    g.setColour (juce::Colours::white.withAlpha (pressed ? 0.05f : 0.14f));
    // A faint light edge just inside the cap and a dark edge just outside it give the cap a raised
    // rim.
    g.drawRoundedRectangle (body.reduced (0.5f), 6.0f, 1.0f);
    g.setColour (juce::Colours::black.withAlpha (0.7f));
    g.drawRoundedRectangle (body.expanded (0.5f), 6.5f, 1.0f);

    // Triangle pointing left or right.
    const auto cx = body.getCentreX();
    const auto cy = body.getCentreY();
    juce::Path arrow;
    const auto dir = pointsRight ? 1.0f : -1.0f;
    // The tip lies 7 past the centre in the pointing direction, and the base lies 5 behind it, 15
    // tall. For example, an unpressed right arrow has its centre at (31, 18), tip at (38, 18) and
    // base corners at (26, 10.5) and (26, 25.5).
    arrow.addTriangle (cx + dir * 7.0f, cy, cx - dir * 5.0f, cy - 7.5f, cx - dir * 5.0f, cy + 7.5f);

    // The arrow is cream in the normal state and the accent colour in both hover and clicked.
    const auto colour = look == ButtonLook::normal ? palette::cream.withAlpha (0.85f) : palette::accent;
    if (look == ButtonLook::hover)
    {
        // On hover, a drop shadow in the accent colour with radius 7 and no offset draws a glow
        // around the triangle before the fill goes on top.
        juce::DropShadow (palette::accent.withAlpha (0.9f), 7, {}).drawForPath (g, arrow);
    }
    g.setColour (colour);
    g.fillPath (arrow);
    return image;
}

juce::Image drawInfoButton (const Fonts& fonts, bool pressed)
{
    // The fonts are not used, because the letter is drawn as shapes; ignoreUnused keeps the
    // parameter without a warning.
    juce::ignoreUnused (fonts);
    auto image = makeImage (23, 23);
    juce::Graphics g (image);

    const juce::Rectangle<float> disc (1.5f, 1.5f, 20.0f, 20.0f);
    // Pressed inverts the look: an accent disc with a dark letter, where the normal state has a
    // dark disc with a cream ring and letter.
    g.setColour (pressed ? palette::accent : juce::Colour (0xff1b1a19));
    g.fillEllipse (disc);
    g.setColour (pressed ? palette::accent.brighter (0.3f) : palette::cream.withAlpha (0.8f));
    g.drawEllipse (disc.reduced (0.6f), 1.3f);

    // The letter i, drawn as shapes so it is crisp at this size.
    const auto ink = pressed ? juce::Colour (0xff1b1a19) : palette::cream;
    g.setColour (ink);
    // The dot spans x 10.1 to 12.9 and the stem spans 10.2 to 12.8, so both are centred on 11.5,
    // the centre of the disc.
    g.fillEllipse (10.1f, 5.4f, 2.8f, 2.8f);
    g.fillRoundedRectangle (10.2f, 9.6f, 2.6f, 8.0f, 1.0f);
    return image;
}

} // namespace artwork
