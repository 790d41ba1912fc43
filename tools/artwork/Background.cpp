// The editor's background: a dark pedalboard with a control head at the top
// (name, tone stage, input/gate/tight/output) and two pedal enclosures below.
// Every label sits where the editor places its control on the 1000 x 800
// canvas; the areas the editor paints itself (meters, peak readouts, profile
// panels) are left as plain near-black windows.

#include "Painters.h"

#include <cmath>

namespace artwork
{

namespace
{
    // Control positions on the 1000 x 800 canvas (centres unless noted).
    constexpr float bigKnobY = 250.0f;
    // Centres of the four big knobs on the bigKnobY row; drawHead uses each x both for
    // drawKnobScale and for the large label at y 340, so moving a knob here moves its scale and
    // legend together.
    constexpr float inputX = 230.0f, gateX = 408.0f, tightX = 598.0f, outputX = 772.0f;
    // Row of the three small knob wells; their labels sit at y 140, 45 px below these centres,
    // just above the divider at y 147.5.
    constexpr float smallKnobY = 95.0f;
    constexpr float toneX = 397.0f, midX = 500.0f, shapeX = 596.0f;
    // Only the x of this point is used here: it centres the MIX label and a 52 x 22 frame gap (x
    // 236..288, y 402..424) that covers the frame line at y 414 (388 + 26), so the line breaks
    // behind the label.
    const juce::Point<float> mixKnob { 262.0f, 475.0f };
    // Light socket centres; drawPedal darkens a 44 px circle around each and puts the ON legend 38
    // px below.
    const juce::Point<float> lightA { 361.5f, 476.0f };
    const juce::Point<float> lightB { 633.5f, 476.0f };
    // Profile windows; drawPedal insets them with a 3 px bevel and puts the PROFILE legend 20 px
    // under the bottom edge (604 + 20 = 624).
    const juce::Rectangle<float> profileA { 182.0f, 526.0f, 156.0f, 78.0f };
    const juce::Rectangle<float> profileB { 656.0f, 526.0f, 156.0f, 78.0f };
    // Footswitch seats: the 68 px ellipse spans y - 33 to y + 35, so the seat sits 1 px below this
    // centre, and BYPASS goes 54 px below it.
    const juce::Point<float> footswitchA { 263.0f, 678.5f };
    const juce::Point<float> footswitchB { 736.0f, 678.5f };

    // Meter windows (frame drawn by the editor 3 px outside these) and readouts.
    const juce::Rectangle<float> metersLeft { 32.0f, 165.0f, 34.0f, 550.0f };
    // meterY reads only metersLeft; that also serves the right bay because both rectangles share
    // the same top (165) and height (550).
    const juce::Rectangle<float> metersRight { 932.0f, 165.0f, 34.0f, 550.0f };
    // drawMeterBay trims 3 px off the top and bottom of each readout before insetting it, so the
    // visible window runs from y 733 to 761.
    const juce::Rectangle<float> readoutLeft { 16.0f, 730.0f, 66.0f, 34.0f };
    const juce::Rectangle<float> readoutRight { 918.0f, 730.0f, 66.0f, 34.0f };

    // The head plate gets a 6 px thickness, so its shadow box and front side reach down to y 362.
    const juce::Rectangle<float> headPanel { 92.0f, 26.0f, 816.0f, 330.0f };
    // Both pedals have the same size and leave a 168 px gap (x 414..582); drawPatchCable and
    // drawPowerSupply place their parts in that gap from these edges.
    const juce::Rectangle<float> pedalA { 104.0f, 388.0f, 310.0f, 390.0f };
    const juce::Rectangle<float> pedalB { 582.0f, 388.0f, 310.0f, 390.0f };

    // Plate finish: top and bottom are the face gradient's end colours, bottom is also darkened
    // for the front side, and grain is passed to addGrain as its amount.
    struct Finish
    {
        juce::Colour top, bottom;
        float grain;
    };

    // Meter scale: the editor's mapping of dB to height (half the height for
    // -60..-12 dB, the other half for -12..0 dB).
    float meterY (float db)
    {
        // Worked values: -36 dB gives 0.5 * (24 / 48) = 0.25, -12 dB gives 0.5, -6 dB gives 0.5 +
        // 0.5 * 0.5 = 0.75, and 0 dB gives 1. Anything below -60 clamps to 0 and anything above 0
        // clamps to 1.
        const auto pos = db <= -12.0f ? 0.5f * juce::jlimit (0.0f, 1.0f, (db + 60.0f) / 48.0f)
                                      : 0.5f + 0.5f * juce::jlimit (0.0f, 1.0f, (db + 12.0f) / 12.0f);
        // Positions are measured up from the bottom: the bottom is 715 and the height is 550, so
        // -12 dB lands at 715 - 275 = 440.
        return metersLeft.getBottom() - metersLeft.getHeight() * pos;
    }

    // Carpet-like board surface: coarse mottling, fibres and fine grain.
    void paintBoard (juce::Image& image, std::uint32_t seed, juce::Colour tint)
    {
        // Every pixel is written with alpha 1, so write-only access is enough and the transparent
        // image from makeImage becomes fully opaque.
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < image.getHeight(); ++y)
        {
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto fx = static_cast<float> (x);
                const auto fy = static_cast<float> (y);
                // Coarse mottling whose features span roughly 120 px, centred on zero by
                // subtracting 0.5.
                const auto coarse = fractalNoise (fx / 120.0f, fy / 120.0f, seed, 4) - 0.5f;
                // Each fibre layer changes quickly along one axis and slowly along the other, and
                // the second layer swaps the axes, giving streaks in two crossing directions. Each
                // layer uses its own seed offset.
                const auto fibre = valueNoise (fx * 0.45f, fy * 0.12f, seed + 11u) - 0.5f;
                const auto fibre2 = valueNoise (fx * 0.12f, fy * 0.45f, seed + 23u) - 0.5f;
                // Per-pixel grain taken from the integer hash of the pixel position.
                const auto grain = hashToUnit (x, y, seed + 5u) - 0.5f;
                // The brightness centres on 0.085 and the weights set how strongly each layer
                // moves it.
                const auto v = 0.085f + 0.05f * coarse + 0.03f * (fibre + fibre2) + 0.035f * grain;
                // The tint is doubled so that a mid-grey tint leaves v roughly unchanged: a
                // channel of 0x80 is about 0.502, which doubles to about 1.0. Each channel is
                // clamped to 0..1.
                const auto c = juce::Colour::fromFloatRGBA (juce::jlimit (0.0f, 1.0f, v * tint.getFloatRed() * 2.0f),
                                                            juce::jlimit (0.0f, 1.0f, v * tint.getFloatGreen() * 2.0f),
                                                            juce::jlimit (0.0f, 1.0f, v * tint.getFloatBlue() * 2.0f), 1.0f);
                pixels.setPixelColour (x, y, c);
            }
        }
    }

    // Radial gradient centred 40 px above the middle, reaching full strength (60 % black) at the
    // top-left corner, with a 12 % stop at 0.6 so the centre stays mostly clear.
    void paintVignette (juce::Graphics& g, juce::Rectangle<float> area)
    {
        juce::ColourGradient vignette (juce::Colours::transparentBlack, area.getCentreX(), area.getCentreY() - 40.0f,
                                       juce::Colours::black.withAlpha (0.6f), area.getX(), area.getY(), true);
        vignette.addColour (0.6, juce::Colours::black.withAlpha (0.12f));
        g.setGradientFill (vignette);
        g.fillRect (area);
    }

    // A metal plate: shadow, body gradient, grain, bevelled edge.
    // thickness: how much of the front side shows below the top face, so the
    // plate reads as a box seen slightly from above.
    void paintPlate (juce::Image& image, juce::Graphics& g, juce::Rectangle<float> area, float corner,
                     const Finish& finish, std::uint32_t seed, bool brushed, float thickness)
    {
        // The shadow box includes the thickness, so both shadows also fall under the visible front
        // side.
        const auto box = area.withBottom (area.getBottom() + thickness);
        // A wide, soft drop shadow followed by a tight contact shadow close under the plate.
        drawSoftShadow (g, box, corner, 18.0f, 0.85f, { 0.0f, 8.0f });
        drawSoftShadow (g, box, corner, 4.0f, 0.7f, { 0.0f, 2.0f });

        // Front side: the same finish in shade, lit a little along its lower edge.
        const auto side = area.withTop (area.getBottom() - corner * 2.0f).translated (0.0f, thickness);
        // The side strip runs from 2 * corner above the face's bottom and is shifted down by
        // thickness. It is painted before the face, which then hides all but thickness px of it:
        // for the head, 328..356 becomes 334..362, and the face covers it down to 356.
        g.setGradientFill (juce::ColourGradient (finish.bottom.withMultipliedBrightness (0.45f), 0.0f, side.getY(),
                                                 finish.bottom.withMultipliedBrightness (0.75f), 0.0f, side.getBottom(), false));
        g.fillRoundedRectangle (side, corner);
        g.setColour (juce::Colours::black.withAlpha (0.8f));
        g.drawRoundedRectangle (side, corner, 1.0f);

        // The face is painted after the side so it overlaps the side's upper part.
        g.setGradientFill (juce::ColourGradient (finish.top, 0.0f, area.getY(), finish.bottom, 0.0f, area.getBottom(), false));
        g.fillRoundedRectangle (area, corner);

        // Grain only inside the plate: draw it on a copy, then clip it back in.
        auto grained = image.createCopy();
        // The copy holds everything painted into the image so far, face included. The grain covers
        // the whole integer bounding box, and the clip below keeps it out of the rounded corners.
        addGrain (grained, area.getSmallestIntegerContainer(), finish.grain, seed, brushed);
        {
            // The clip is saved and restored so it does not limit later drawing.
            g.saveState();
            juce::Path clip;
            clip.addRoundedRectangle (area, corner);
            g.reduceClipRegion (clip);
            // The copy has the same size and origin as the target image, so it is drawn back at 0,
            // 0 without an offset.
            g.drawImageAt (grained, 0, 0);
            g.restoreState();
        }

        // Sheen: a faint diagonal light band across the upper part.
        g.saveState();
        {
            juce::Path clip;
            clip.addRoundedRectangle (area, corner);
            g.reduceClipRegion (clip);
            // Gradient from the top-left corner to the middle of the bottom edge, fading from 7 %
            // white to clear.
            juce::ColourGradient sheen (juce::Colours::white.withAlpha (0.07f), area.getX(), area.getY(),
                                        juce::Colours::transparentWhite, area.getX() + area.getWidth() * 0.5f, area.getBottom(), false);
            g.setGradientFill (sheen);
            g.fillRect (area);
        }
        g.restoreState();

        // Edge: light top lip, dark outline.
        g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.3f), 0.0f, area.getY(),
                                                 juce::Colours::white.withAlpha (0.03f), 0.0f, area.getY() + 40.0f, false));
        // The lip is drawn 1 px inside the outline with a 1 px smaller corner, and its gradient
        // fades out 40 px below the top, so only the upper edge reads as lit.
        g.drawRoundedRectangle (area.reduced (1.0f), corner - 1.0f, 1.5f);
        g.setColour (juce::Colours::black.withAlpha (0.8f));
        g.drawRoundedRectangle (area, corner, 1.0f);
    }

    void drawCornerScrews (juce::Graphics& g, juce::Rectangle<float> area, float inset, float radius, std::uint32_t seed)
    {
        // Screws go in order top-left, top-right, bottom-left, bottom-right, each inset by inset
        // on both axes.
        const juce::Point<float> corners[] { area.getTopLeft().translated (inset, inset),
                                             area.getTopRight().translated (-inset, inset),
                                             area.getBottomLeft().translated (inset, -inset),
                                             area.getBottomRight().translated (-inset, -inset) };
        // The screw index is the hash's x input and y is fixed at 3, so each screw gets its own
        // slot angle (pi times the hash) that stays the same for a given seed.
        int k = 0;
        for (const auto& c : corners)
            drawScrew (g, c, radius, juce::MathConstants<float>::pi * hashToUnit (k++, 3, seed));
    }

    // Scale around a big knob: eleven ticks over 270 degrees, end legends.
    void drawKnobScale (juce::Graphics& g, const Fonts& fonts, juce::Point<float> c,
                        const juce::String& minText, const juce::String& maxText)
    {
        for (int k = 0; k <= 10; ++k)
        {
            // Angles run clockwise from straight up, since x uses sin and y uses -cos. k = 0 gives
            // 225 degrees (lower left), k = 5 gives 360 (top) and k = 10 gives 495, which is 135
            // (lower right): a 270-degree sweep.
            const auto a = juce::degreesToRadians (225.0f + 27.0f * static_cast<float> (k));
            const auto major = k == 0 || k == 5 || k == 10;
            // Ticks are radial segments starting at radius 56.5; major ticks reach 2 px further
            // out and are drawn brighter and thicker.
            const auto r1 = 56.5f, r2 = major ? 62.5f : 60.5f;
            g.setColour (palette::cream.withAlpha (major ? 0.9f : 0.65f));
            g.drawLine (c.x + r1 * std::sin (a), c.y - r1 * std::cos (a),
                        c.x + r2 * std::sin (a), c.y - r2 * std::cos (a), major ? 1.8f : 1.2f);
        }

        const auto font = fonts.regularFont (10.5f);
        // The end legends sit 46 px to each side and 62 px below the centre, a little below and
        // outside the scale's end ticks (about 44 px out at radius 62).
        drawLabel (g, minText, font, c.x - 46.0f, c.y + 62.0f, 0.5f, palette::creamDim);
        drawLabel (g, maxText, font, c.x + 46.0f, c.y + 62.0f, 0.5f, palette::creamDim);
    }

    // A recessed ring the small vector knobs sit in.
    void drawSmallKnobWell (juce::Graphics& g, juce::Point<float> c)
    {
        // The gradient runs dark at the top to light at the bottom, and the inner fill is 1.5 px
        // smaller, so only a thin shaded rim of the gradient stays visible.
        const auto r = 30.0f;
        g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.7f), c.x, c.y - r,
                                                 juce::Colours::white.withAlpha (0.12f), c.x, c.y + r, false));
        g.fillEllipse (c.x - r, c.y - r, r * 2.0f, r * 2.0f);
        g.setColour (juce::Colour (0xff101010));
        g.fillEllipse (c.x - r + 1.5f, c.y - r + 1.5f, (r - 1.5f) * 2.0f, (r - 1.5f) * 2.0f);
    }

    void drawMeterBay (juce::Graphics& g, const Fonts& fonts, juce::Rectangle<float> meters,
                       juce::Rectangle<float> readout, const juce::String& title, bool scaleOnLeft)
    {
        // The left bay (x 10..84) encloses the left meters (32..66) and readout (16..82); the
        // right bay (916..990) encloses 932..966 and 918..984. Both span y 118..778.
        const auto bay = scaleOnLeft ? juce::Rectangle<float> (10.0f, 118.0f, 74.0f, 660.0f)
                                     : juce::Rectangle<float> (916.0f, 118.0f, 74.0f, 660.0f);
        drawSoftShadow (g, bay, 10.0f, 10.0f, 0.8f, { 0.0f, 4.0f });
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1e1d1c), 0.0f, bay.getY(),
                                                 juce::Colour (0xff121110), 0.0f, bay.getBottom(), false));
        g.fillRoundedRectangle (bay, 10.0f);
        g.setColour (juce::Colours::white.withAlpha (0.09f));
        g.drawRoundedRectangle (bay.reduced (0.5f), 10.0f, 1.0f);

        // Bay title at y 139, then the L/R captions at y 157, just above the meter tops at 165.
        drawLabel (g, title, fonts.heavyFont (14.0f), bay.getCentreX(), 139.0f, 2.0f);
        const auto small = fonts.regularFont (9.5f);
        drawLabel (g, "L", small, meters.getX() + 7.0f, 157.0f, 0.0f, palette::creamDim);
        drawLabel (g, "R", small, meters.getRight() - 7.0f, 157.0f, 0.0f, palette::creamDim);

        // Plain dark windows under the editor's meters and readout.
        drawInset (g, meters.expanded (3.5f), 4.0f, 1.0f);
        // Meters get 3.5 px more than their rectangle to sit under the editor's frame, which is
        // drawn 3 px outside them.
        drawInset (g, readout.reduced (0.0f, 3.0f), 5.0f, 1.5f);

        // dB scale beside the meters, at the editor's meter mapping.
        const std::pair<float, const char*> marks[] { { 0.0f, "0" }, { -6.0f, "6" }, { -12.0f, "12" }, { -24.0f, "24" },
                                                      { -36.0f, "36" }, { -48.0f, "48" }, { -60.0f, "60" } };
        g.setFont (fonts.regularFont (8.5f));
        for (const auto& [db, text] : marks)
        {
            // meterY is built on metersLeft, which matches the right meters' vertical extent.
            const auto y = meterY (db);
            // Each tick is 3 px long and stops 5.5 px short of the meters (left) or starts 5.5 px
            // past them (right). The 12 px text box ends 1 px before the tick on the left and
            // starts 1 px after it on the right, so the two scales mirror each other.
            const auto x0 = scaleOnLeft ? meters.getX() - 8.5f : meters.getRight() + 5.5f;
            g.setColour (palette::creamDim.withAlpha (0.8f));
            g.drawLine (x0, y, x0 + 3.0f, y, 1.0f);
            const juce::Rectangle<float> box (scaleOnLeft ? x0 - 13.0f : x0 + 4.0f, y - 5.0f, 12.0f, 10.0f);
            g.drawText (text, box, scaleOnLeft ? juce::Justification::centredRight : juce::Justification::centredLeft, false);
        }
    }

    void drawHead (juce::Image& image, juce::Graphics& g, const Fonts& fonts)
    {
        // The head uses a brushed, horizontally stretched grain and a 6 px visible front.
        paintPlate (image, g, headPanel, 14.0f, { juce::Colour (0xff2f2d2b), juce::Colour (0xff1b1a19), 0.035f }, 0x4ead1u, true, 6.0f);
        drawCornerScrews (g, headPanel, 13.0f, 5.0f, 0x51u);

        // Name plate, sized to the space left of the tone stage.
        constexpr float titleCentre = 226.0f, titleWidth = 222.0f, tracking = 2.0f;
        // The title font shrinks in 0.5 px steps from 46 until the tracked width fits in the 222
        // px left of the tone stage.
        auto titleHeight = 46.0f;
        while (trackedWidth ("VELTRAMOND", fonts.heavyFont (titleHeight), tracking) > titleWidth)
            titleHeight -= 0.5f;
        const auto title = fonts.heavyFont (titleHeight);
        // A 60 % black copy 2 px lower is drawn first, so the cream text appears to cast a shadow.
        drawTrackedText (g, "VELTRAMOND", title, titleCentre, 92.0f + 2.0f, tracking, juce::Colours::black.withAlpha (0.6f));
        drawTrackedText (g, "VELTRAMOND", title, titleCentre, 92.0f, tracking, palette::cream);
        g.setColour (palette::accent);
        // The accent rule matches the title slot exactly: 226 ± 111, so x 115..337.
        g.fillRect (titleCentre - titleWidth * 0.5f, 102.0f, titleWidth, 2.0f);
        drawLabel (g, "DUAL NEURAL DRIVE", fonts.techFont (11.0f), titleCentre, 122.0f, 3.6f, palette::accent);

        // Tone stage, after both pedals.
        for (const auto x : { toneX, midX, shapeX })
            drawSmallKnobWell (g, { x, smallKnobY });
        const auto label = fonts.heavyFont (14.0f);
        drawLabel (g, "TONE", label, toneX, 140.0f, 2.0f);
        drawLabel (g, "MID", label, midX, 140.0f, 2.0f);
        drawLabel (g, "SHAPE", label, shapeX, 140.0f, 2.0f);
        // The caption is centred on MID; the two rules (368..462 and 538..626) leave a gap around
        // x 500 for it.
        drawLabel (g, "POST EQ", fonts.techFont (9.5f), midX, 54.0f, 3.0f, palette::creamDim);
        g.setColour (palette::creamDim.withAlpha (0.45f));
        g.drawLine (368.0f, 50.5f, 462.0f, 50.5f, 1.0f);
        g.drawLine (538.0f, 50.5f, 626.0f, 50.5f, 1.0f);

        // Maker plate on the right.
        drawLabel (g, "FERROWYN SOUND", fonts.techFont (12.0f), 790.0f, 80.0f, 3.0f, palette::cream);
        drawLabel (g, "NEURAL PEDAL PLATFORM", fonts.regularFont (10.0f), 790.0f, 100.0f, 2.0f, palette::creamDim);
        // Signal path, as the plug-in runs it.
        const juce::StringArray stages { "IN", "GATE", "TIGHT", "A", "B", "EQ", "OUT" };
        // The flow row is centred on x 790. Its width is the sum of every tracked stage width plus
        // 15 px for each of the 6 gaps between the 7 stages.
        const auto flowFont = fonts.techFont (9.0f);
        float flowWidth = 0.0f;
        for (const auto& stage : stages)
            flowWidth += trackedWidth (stage, flowFont, 1.5f);
        constexpr float arrowGap = 15.0f;
        flowWidth += arrowGap * static_cast<float> (stages.size() - 1);
        // x walks left to right: it advances by each stage's width, then by a gap after every
        // stage except the last.
        auto x = 790.0f - flowWidth * 0.5f;
        for (int k = 0; k < stages.size(); ++k)
        {
            const auto w = trackedWidth (stages[k], flowFont, 1.5f);
            // The one-letter stages (A and B) stand for the pedals and are drawn in the accent
            // colour.
            const auto isPedal = stages[k].length() == 1;
            // drawLabel centres on x, so half the stage width is added to start the label at the
            // running x.
            drawLabel (g, stages[k], flowFont, x + w * 0.5f, 125.0f, 1.5f, isPedal ? palette::accent : palette::creamDim);
            x += w;
            if (k + 1 < stages.size())
            {
                juce::Path chevron;
                // Each chevron is a 3 px wide right-pointing V centred in its gap, spanning y
                // 118.5..124.5.
                const auto cx = x + arrowGap * 0.5f;
                chevron.startNewSubPath (cx - 1.5f, 118.5f);
                chevron.lineTo (cx + 1.5f, 121.5f);
                chevron.lineTo (cx - 1.5f, 124.5f);
                g.setColour (palette::creamDim.withAlpha (0.7f));
                g.strokePath (chevron, juce::PathStrokeType (1.0f));
                x += arrowGap;
            }
        }
        g.setColour (palette::creamDim.withAlpha (0.3f));
        // A faint rule above the row with exactly the row's width.
        g.drawLine (790.0f - flowWidth * 0.5f, 108.5f, 790.0f + flowWidth * 0.5f, 108.5f, 1.0f);

        // Divider between the name row and the knob row.
        g.setColour (juce::Colours::black.withAlpha (0.7f));
        g.drawLine (196.0f, 147.5f, 892.0f, 147.5f, 1.0f);
        g.setColour (juce::Colours::white.withAlpha (0.08f));
        g.drawLine (196.0f, 148.5f, 892.0f, 148.5f, 1.0f);

        // Big knobs: scales and labels below.
        drawKnobScale (g, fonts, { inputX, bigKnobY }, "-24", "+24");
        drawKnobScale (g, fonts, { gateX, bigKnobY }, "OFF", "0");
        drawKnobScale (g, fonts, { tightX, bigKnobY }, "0", "MAX");
        drawKnobScale (g, fonts, { outputX, bigKnobY }, "-12", "+12");

        const auto bigLabel = fonts.heavyFont (18.0f);
        drawLabel (g, "INPUT", bigLabel, inputX, 340.0f, 3.0f);
        drawLabel (g, "GATE", bigLabel, gateX, 340.0f, 3.0f);
        drawLabel (g, "TIGHT", bigLabel, tightX, 340.0f, 3.0f);
        drawLabel (g, "OUTPUT", bigLabel, outputX, 340.0f, 3.0f);
    }

    void drawPedal (juce::Image& image, juce::Graphics& g, const Fonts& fonts, juce::Rectangle<float> body,
                    const Finish& finish, std::uint32_t seed, const juce::String& letter,
                    juce::Point<float> light, juce::Rectangle<float> profile, juce::Point<float> footswitch,
                    juce::Point<float> letterCentre, std::initializer_list<juce::Rectangle<float>> frameGaps)
    {
        // Pedals use unbrushed grain and an 8 px front, deeper than the head's 6.
        paintPlate (image, g, body, 16.0f, finish, seed, false, 8.0f);
        drawCornerScrews (g, body, 14.0f, 5.0f, seed);

        // Silk-screened frame line around the face, broken where a legend crosses it.
        g.saveState();
        // Each gap is cut out of the clip inside the saved state; after restoreState the later
        // labels are drawn without the cut-outs.
        for (const auto& gap : frameGaps)
            g.excludeClipRegion (gap.getSmallestIntegerContainer());
        g.setColour (palette::cream.withAlpha (0.16f));
        // The frame line sits 26 px inside the pedal body; for pedal A its top edge is at y 414.
        g.drawRoundedRectangle (body.reduced (26.0f, 26.0f), 8.0f, 1.0f);
        g.restoreState();

        // Pedal name: a big letter with a small caption under it.
        drawLabel (g, "PEDAL", fonts.techFont (10.0f), letterCentre.x, letterCentre.y + 20.0f, 4.0f, palette::creamDim);
        // The shadow copy is offset 1.5 px right and 3 px down and drawn first, with no tracking
        // because it is a single letter.
        const auto big = fonts.heavyFont (78.0f);
        drawTrackedText (g, letter, big, letterCentre.x + 1.5f, letterCentre.y + 3.0f, 0.0f, juce::Colours::black.withAlpha (0.5f));
        drawTrackedText (g, letter, big, letterCentre.x, letterCentre.y, 0.0f, palette::cream);

        // Light socket and its legend.
        g.setColour (juce::Colours::black.withAlpha (0.45f));
        g.fillEllipse (light.x - 22.0f, light.y - 22.0f, 44.0f, 44.0f);
        drawLabel (g, "ON", fonts.techFont (9.0f), light.x, light.y + 38.0f, 2.0f, palette::creamDim);

        // Profile window (the editor paints the profile name into it).
        drawInset (g, profile, 6.0f, 3.0f);
        drawLabel (g, "PROFILE", fonts.techFont (9.0f), profile.getCentreX(), profile.getBottom() + 20.0f, 3.0f, palette::creamDim);

        // Footswitch seat and legend.
        g.setColour (juce::Colours::black.withAlpha (0.35f));
        g.fillEllipse (footswitch.x - 34.0f, footswitch.y - 33.0f, 68.0f, 68.0f);
        drawLabel (g, "BYPASS", fonts.techFont (9.0f), footswitch.x, footswitch.y + 54.0f, 3.0f, palette::creamDim);
    }

    // A jack plug sticking out of a pedal's side: nut, chrome sleeve, rubber boot.
    // dir is +1 when the plug points right (out of a right-hand side).
    void drawPlug (juce::Graphics& g, juce::Point<float> socket, float dir)
    {
        // span turns distances outward from the socket along dir into a rectangle with positive
        // width. For dir = -1, 5..17 gives x1 = s - 5 and x2 = s - 17, so the rectangle starts at
        // s - 17 and is 12 wide.
        const auto span = [&] (float from, float to, float height) {
            const auto x1 = socket.x + dir * from, x2 = socket.x + dir * to;
            return juce::Rectangle<float> (juce::jmin (x1, x2), socket.y - height * 0.5f, std::abs (x2 - x1), height);
        };

        // The parts run outward in order (nut 0..5, sleeve 5..17, boot 17..34), with heights
        // shrinking from 19 to 13 to 11.
        const auto nut = span (0.0f, 5.0f, 19.0f);
        const auto sleeve = span (5.0f, 17.0f, 13.0f);
        const auto boot = span (17.0f, 34.0f, 11.0f);

        // One shadow covers the full 34 px length of the plug, drawn before any part.
        drawSoftShadow (g, span (0.0f, 34.0f, 14.0f), 4.0f, 5.0f, 0.8f, { 0.0f, 4.0f });

        // Chrome look: bright top, a lighter mid stop at 0.35 and a dark bottom. brightness dims
        // the nut slightly compared with the sleeve.
        const auto metal = [&] (juce::Rectangle<float> r, float brightness) {
            juce::ColourGradient grad (juce::Colour (0xffe8e6e1).withMultipliedBrightness (brightness), 0.0f, r.getY(),
                                       juce::Colour (0xff2e2d2b), 0.0f, r.getBottom(), false);
            grad.addColour (0.35, juce::Colour (0xffb4b2ad).withMultipliedBrightness (brightness));
            g.setGradientFill (grad);
            g.fillRoundedRectangle (r, 1.5f);
            g.setColour (juce::Colours::black.withAlpha (0.6f));
            g.drawRoundedRectangle (r, 1.5f, 0.8f);
        };
        metal (nut, 0.8f);
        metal (sleeve, 1.0f);
        g.setColour (juce::Colours::black.withAlpha (0.35f));
        // Three thin grooves at the quarter points of the sleeve.
        for (int k = 1; k < 4; ++k)
        {
            const auto x = sleeve.getX() + sleeve.getWidth() * static_cast<float> (k) / 4.0f;
            g.drawLine (x, sleeve.getY() + 1.0f, x, sleeve.getBottom() - 1.0f, 0.7f);
        }

        // Rubber boot, tapering towards the cable.
        juce::Path bootShape;
        // The boot tapers from the full 11 px boot height at the sleeve end to 8 px (socket.y ± 4)
        // where the cable leaves.
        const auto near = socket.x + dir * 17.0f, far = socket.x + dir * 34.0f;
        bootShape.startNewSubPath (near, boot.getY());
        bootShape.lineTo (far, socket.y - 4.0f);
        bootShape.lineTo (far, socket.y + 4.0f);
        bootShape.lineTo (near, boot.getBottom());
        bootShape.closeSubPath();
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3a3836), 0.0f, boot.getY(),
                                                 juce::Colour (0xff0a0a0a), 0.0f, boot.getBottom(), false));
        g.fillPath (bootShape);
        // An accent ring 2.5 px into the boot, past the sleeve.
        g.setColour (palette::accent.withAlpha (0.85f));
        g.drawLine (near + dir * 2.5f, boot.getY() + 1.0f, near + dir * 2.5f, boot.getBottom() - 1.0f, 1.6f);
    }

    void drawPatchCable (juce::Graphics& g)
    {
        // Pedal A's output feeds pedal B's input.
        constexpr float jackY = 446.0f;
        // The plug socket is at right - 1 and the plug is 34 long, so the boot ends at 414 + 33 =
        // 447. The cable starts there. On pedal B's side, 583 - 34 = 549 matches the cable end.
        const juce::Point<float> from { pedalA.getRight() + 33.0f, jackY };
        const juce::Point<float> to { pedalB.getX() - 33.0f, jackY };

        juce::Path cable;
        cable.startNewSubPath (from);
        // Two mirrored cubics meet at the midpoint x (447 + 549) / 2 = 498, sagging to y 542
        // (jackY + 96).
        cable.cubicTo (from.x + 45.0f, jackY + 10.0f, from.x + 20.0f, jackY + 95.0f, (from.x + to.x) * 0.5f, jackY + 96.0f);
        cable.cubicTo (to.x - 20.0f, jackY + 95.0f, to.x - 45.0f, jackY + 10.0f, to.x, to.y);

        // Stroking to an outline lets the drop shadow and the fill share exactly the same shape.
        const juce::PathStrokeType stroke (7.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
        juce::Path outline;
        stroke.createStrokedPath (outline, cable);
        juce::DropShadow (juce::Colours::black.withAlpha (0.85f), 7, { 0, 6 }).drawForPath (g, outline);
        g.setColour (juce::Colour (0xff0d0d0d));
        g.fillPath (outline);
        // A thin highlight 1.8 px above the centre line gives the cable a rounded look.
        g.setColour (juce::Colours::white.withAlpha (0.13f));
        g.strokePath (cable, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded),
                      juce::AffineTransform::translation (0.0f, -1.8f));

        // The plugs are drawn after the cable so they cover its ends.
        drawPlug (g, { pedalA.getRight() - 1.0f, jackY }, 1.0f);
        drawPlug (g, { pedalB.getX() + 1.0f, jackY }, -1.0f);
    }
    // The pedalboard's power supply between the pedals, feeding both.
    void drawPowerSupply (juce::Image& image, juce::Graphics& g, const Fonts& fonts)
    {
        // The box spans x 448..548 and y 668..738, inside the 414..582 gap between the pedals.
        const juce::Rectangle<float> box { 448.0f, 668.0f, 100.0f, 70.0f };

        // DC leads first, so the box and the pedals' plugs sit on top of them.
        for (const auto side : { -1.0f, 1.0f })
        {
            // Each lead starts 4 px inside the box's side at y 718 and ends at y 704, 12 px out
            // from its pedal (x 426 or 570). That end lies inside the barrel plug rectangle (y
            // 697..709), which covers it.
            const auto startX = side < 0.0f ? box.getX() + 4.0f : box.getRight() - 4.0f;
            const auto endX = side < 0.0f ? pedalA.getRight() + 12.0f : pedalB.getX() - 12.0f;
            juce::Path lead;
            lead.startNewSubPath (startX, box.getY() + 50.0f);
            lead.cubicTo (startX + side * 14.0f, box.getY() + 66.0f, endX - side * 10.0f, box.getY() + 70.0f, endX, box.getY() + 36.0f);
            juce::Path outline;
            juce::PathStrokeType (4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded).createStrokedPath (outline, lead);
            juce::DropShadow (juce::Colours::black.withAlpha (0.8f), 5, { 0, 4 }).drawForPath (g, outline);
            g.setColour (juce::Colour (0xff0e0e0e));
            g.fillPath (outline);
            g.setColour (juce::Colours::white.withAlpha (0.1f));
            g.strokePath (lead, juce::PathStrokeType (1.0f), juce::AffineTransform::translation (0.0f, -1.2f));

            // Right-angle barrel plug into the pedal's side.
            const juce::Rectangle<float> plug (side < 0.0f ? pedalA.getRight() - 1.0f : pedalB.getX() - 13.0f,
                                               box.getY() + 29.0f, 14.0f, 12.0f);
            drawSoftShadow (g, plug, 2.0f, 3.0f, 0.7f, { 0.0f, 2.0f });
            g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3c3a38), 0.0f, plug.getY(),
                                                     juce::Colour (0xff0c0c0c), 0.0f, plug.getBottom(), false));
            g.fillRoundedRectangle (plug, 2.5f);
            g.setColour (juce::Colours::black.withAlpha (0.7f));
            g.drawRoundedRectangle (plug, 2.5f, 0.8f);
        }

        // The plate is painted after the leads, so it hides where they start. Its grain pass
        // copies the image with the leads in it but is clipped to the box.
        paintPlate (image, g, box, 7.0f, { juce::Colour (0xff2b2a29), juce::Colour (0xff1a1918), 0.03f }, 0x9e9u, true, 5.0f);
        // The text is centred 8 px right of the box centre, leaving room for the light at x + 15.
        drawLabel (g, "9V DC", fonts.heavyFont (17.0f), box.getCentreX() + 8.0f, box.getY() + 31.0f, 1.5f);
        drawLabel (g, "ISOLATED POWER", fonts.techFont (7.5f), box.getCentreX(), box.getY() + 48.0f, 1.6f, palette::creamDim);

        // Power light.
        const juce::Point<float> led { box.getX() + 15.0f, box.getY() + 25.0f };
        // A radial glow 9 px in radius with a small pale core on top.
        juce::ColourGradient glow (palette::accent.withAlpha (0.55f), led.x, led.y, palette::accent.withAlpha (0.0f), led.x + 9.0f, led.y, true);
        g.setGradientFill (glow);
        g.fillEllipse (led.x - 9.0f, led.y - 9.0f, 18.0f, 18.0f);
        g.setColour (juce::Colour (0xffffd6db));
        g.fillEllipse (led.x - 2.2f, led.y - 2.2f, 4.4f, 4.4f);

        // Vent slots along the bottom.
        for (int k = 0; k < 6; ++k)
        {
            // Six slots 11 px apart: the first starts at x 467 and the last ends at 528, giving
            // margins of 19 and 20 px.
            const auto x = box.getX() + 19.0f + 11.0f * static_cast<float> (k);
            g.setColour (juce::Colours::black.withAlpha (0.7f));
            g.fillRoundedRectangle (x, box.getBottom() - 14.0f, 6.0f, 2.5f, 1.0f);
        }
    }
}

// Layers are painted back to front: board, vignette, meter bays, head, pedals, cable, then power
// supply, so each later item overlaps the earlier ones.
juce::Image drawBackground (const Fonts& fonts)
{
    auto image = makeImage (1000, 800);
    // The board is written through BitmapData before the Graphics context exists; every later
    // layer draws over it.
    paintBoard (image, 0xb0a2du, juce::Colour (0xff807a74));

    juce::Graphics g (image);
    paintVignette (g, image.getBounds().toFloat());

    drawMeterBay (g, fonts, metersLeft, readoutLeft, "IN", true);
    drawMeterBay (g, fonts, metersRight, readoutRight, "OUT", false);
    drawHead (image, g, fonts);

    // Only pedal A gets a frame gap. MIX is drawn after the pedal so it sits on top of the plate
    // and inside the gap.
    drawPedal (image, g, fonts, pedalA, { juce::Colour (0xff5d2229), juce::Colour (0xff37141a), 0.05f }, 0xaa01u,
               "A", lightA, profileA, footswitchA, { 160.0f, 494.0f }, { { mixKnob.x - 26.0f, 402.0f, 52.0f, 22.0f } });
    drawLabel (g, "MIX", fonts.heavyFont (14.0f), mixKnob.x, 419.0f, 2.0f);
    drawPedal (image, g, fonts, pedalB, { juce::Colour (0xff2d3a3f), juce::Colour (0xff192225), 0.05f }, 0xbb02u,
               "B", lightB, profileB, footswitchB, { 782.0f, 494.0f }, {});
    // The cable comes after both pedals so its plugs overlap the pedal sides; the power supply,
    // drawn last, covers the cable's lowest sag and its leads end under their plugs.
    drawPatchCable (g);
    drawPowerSupply (image, g, fonts);
    return image;
}

juce::Image drawLegacyBackground (const Fonts& fonts)
{
    // The first, smaller layout (800 x 634): the same board and head at 80 %
    // scale in an older, warmer finish, cropped to its 634-pixel height.
    auto full = drawBackground (fonts);
    // Scaling by 0.8 turns 1000 x 800 into 800 x 640. The -3 px shift puts scaled rows 3..637 into
    // 0..634, trimming 3 px from the top and 3 px from the bottom.
    auto image = makeImage (800, 634);
    juce::Graphics g (image);
    // An opaque dark fill first, so no pixel of the result stays transparent.
    g.fillAll (juce::Colour (0xff151312));
    g.drawImageTransformed (full, juce::AffineTransform::scale (0.8f).translated (0.0f, -3.0f), false);
    // A faint warm wash over the whole image gives the warmer finish.
    g.setColour (juce::Colour (0x18ff9a40));
    g.fillAll();
    return image;
}

} // namespace artwork
