// The large knob: a black knurled skirt with an orange anodised cap and a
// cream pointer, 101 frames of 128 x 128 stacked top to bottom. Frame i points
// at 225 + 270 * i / 100 degrees (0 = up, clockwise), so frame 0 sits at lower
// left and frame 100 at lower right. The light comes from the upper left in
// every frame: only the pointer and the knurling turn, the shading does not.

#include "Painters.h"

#include <cmath>

namespace artwork
{

namespace
{
    constexpr int frameSize = 128;
    constexpr int frameCount = 101;
    constexpr float centre = 64.0f;
    constexpr float skirtRadius = 50.0f;
    constexpr float capRadius = 37.0f;

    // Direction the light comes from, in the knob's angle convention.
    const float lightAngle = juce::degreesToRadians (-45.0f);

    juce::Point<float> polar (float radius, float angle)
    {
        return { centre + radius * std::sin (angle), centre - radius * std::cos (angle) };
    }

    // Brightness of a surface facing `angle` (0 = facing away from the light).
    float facing (float angle)
    {
        return 0.5f + 0.5f * std::cos (angle - lightAngle);
    }

    void drawSkirt (juce::Graphics& g, float angle)
    {
        // Base of the skirt: black plastic, lit from the upper left.
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff4d4a47), centre - 34.0f, centre - 38.0f,
                                                 juce::Colour (0xff0b0a0a), centre + 34.0f, centre + 40.0f, false));
        g.fillEllipse (centre - skirtRadius, centre - skirtRadius, skirtRadius * 2.0f, skirtRadius * 2.0f);

        // Knurled rim: 48 ridges that turn with the knob; each ridge's
        // brightness depends on how it faces the fixed light.
        constexpr int ridges = 48;
        for (int k = 0; k < ridges; ++k)
        {
            const auto a = angle + juce::MathConstants<float>::twoPi * static_cast<float> (k) / ridges;
            const auto lit = facing (a);
            const auto colour = juce::Colour::fromFloatRGBA (0.08f + 0.42f * lit, 0.08f + 0.41f * lit,
                                                             0.08f + 0.40f * lit, 0.9f);
            g.setColour (colour);
            const auto from = polar (skirtRadius - 6.5f, a);
            const auto to = polar (skirtRadius - 0.8f, a);
            g.drawLine (from.x, from.y, to.x, to.y, 1.6f);
        }

        // Sloped shoulder between rim and cap.
        const auto shoulder = skirtRadius - 6.0f;
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3b3835), centre - 30.0f, centre - 32.0f,
                                                 juce::Colour (0xff121110), centre + 30.0f, centre + 34.0f, false));
        g.fillEllipse (centre - shoulder, centre - shoulder, shoulder * 2.0f, shoulder * 2.0f);

        // Rim edge highlight on the lit side, shade on the other.
        juce::Path arc;
        arc.addCentredArc (centre, centre, skirtRadius - 0.6f, skirtRadius - 0.6f, 0.0f,
                           lightAngle - 1.3f, lightAngle + 1.3f, true);
        g.setColour (juce::Colours::white.withAlpha (0.28f));
        g.strokePath (arc, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

        // Indicator notch on the skirt shoulder.
        const auto n1 = polar (capRadius + 1.5f, angle);
        const auto n2 = polar (skirtRadius - 7.0f, angle);
        g.setColour (juce::Colour (0xfff7ecdc));
        g.drawLine (n1.x, n1.y, n2.x, n2.y, 2.6f);
    }

    void drawCap (juce::Graphics& g, float angle, const juce::Image& lighting)
    {
        const juce::Rectangle<float> cap (centre - capRadius, centre - capRadius, capRadius * 2.0f, capRadius * 2.0f);

        // Contact shadow of the cap on the shoulder.
        g.setColour (juce::Colours::black.withAlpha (0.55f));
        g.fillEllipse (cap.expanded (1.8f).translated (0.8f, 1.6f));

        // Orange anodised face: a hot spot towards the light, deep at the far edge.
        juce::ColourGradient face (juce::Colour (0xffffc27a), centre - 15.0f, centre - 17.0f,
                                   juce::Colour (0xff6e2a04), centre + 30.0f, centre + 33.0f, true);
        face.addColour (0.35, juce::Colour (0xfff08a2c));
        face.addColour (0.75, juce::Colour (0xffb9510e));
        g.setGradientFill (face);
        g.fillEllipse (cap);

        // Sheen and machining rings (independent of the angle, so shared by all frames).
        g.drawImageAt (lighting, 0, 0);

        // Bevelled cap edge: light on the upper left, dark on the lower right.
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xccffe2b8), centre - 25.0f, centre - 25.0f,
                                                 juce::Colour (0xcc3d1702), centre + 25.0f, centre + 25.0f, false));
        g.drawEllipse (cap.reduced (0.7f), 1.4f);

        // Pointer: an engraved groove filled with cream.
        const auto p1 = polar (9.0f, angle);
        const auto p2 = polar (capRadius - 5.0f, angle);
        g.setColour (juce::Colour (0xaa3a1502));
        g.drawLine (p1.x + 0.6f, p1.y + 1.0f, p2.x + 0.6f, p2.y + 1.0f, 4.6f);
        g.setColour (juce::Colour (0xfffff4e4));
        juce::Path pointer;
        pointer.startNewSubPath (p1);
        pointer.lineTo (p2);
        g.strokePath (pointer, juce::PathStrokeType (3.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    // Light on the anodised cap, fixed for every frame: a conical sheen (bright
    // towards the light, a weaker one opposite) and fine machining rings.
    // Drawn per pixel once, then laid over each frame's cap.
    juce::Image makeCapLighting()
    {
        auto image = makeImage (frameSize, frameSize);
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        const auto edge = capRadius - 1.5f;

        for (int y = 0; y < frameSize; ++y)
        {
            for (int x = 0; x < frameSize; ++x)
            {
                const auto dx = static_cast<float> (x) + 0.5f - centre;
                const auto dy = static_cast<float> (y) + 0.5f - centre;
                const auto r = std::sqrt (dx * dx + dy * dy);
                const auto coverage = juce::jlimit (0.0f, 1.0f, edge - r + 0.5f);
                if (coverage <= 0.0f)
                    continue;

                const auto phi = std::atan2 (dx, -dy);
                const auto towards = std::max (0.0f, std::cos (phi - lightAngle));
                const auto away = std::max (0.0f, -std::cos (phi - lightAngle));
                const auto sheen = 0.34f * std::pow (towards, 5.0f) + 0.14f * std::pow (away, 7.0f);
                const auto rings = 0.08f * (valueNoise (r * 2.2f, 0.5f, 0x5eedu) - 0.5f)
                                 + 0.06f * (valueNoise (r * 7.0f, 3.5f, 0x5eeeu) - 0.5f);
                // Sheen fades towards the centre, where the cap is flat.
                const auto delta = sheen * juce::jlimit (0.0f, 1.0f, r / 14.0f) + rings;

                const auto alpha = juce::jlimit (0.0f, 1.0f, std::abs (delta)) * coverage;
                pixels.setPixelColour (x, y, (delta > 0.0f ? juce::Colours::white : juce::Colours::black).withAlpha (alpha));
            }
        }
        return image;
    }
}

juce::Image drawKnobStrip()
{
    auto strip = makeImage (frameSize, frameSize * frameCount);
    const auto lighting = makeCapLighting();

    // The drop shadow is the same for every frame; render it once.
    auto shadow = makeImage (frameSize, frameSize);
    {
        juce::Graphics g (shadow);
        drawSoftCircleShadow (g, { centre, centre }, skirtRadius - 1.0f, 7.0f, 0.85f, { 2.0f, 4.0f });
    }

    for (int i = 0; i < frameCount; ++i)
    {
        const auto angle = juce::degreesToRadians (225.0f + 270.0f * static_cast<float> (i) / static_cast<float> (frameCount - 1));

        auto frame = makeImage (frameSize, frameSize);
        {
            juce::Graphics g (frame);
            g.drawImageAt (shadow, 0, 0);
            drawSkirt (g, angle);
            drawCap (g, angle, lighting);
        }

        juce::Graphics g (strip);
        g.drawImageAt (frame, 0, i * frameSize);
    }
    return strip;
}

} // namespace artwork
