/*
 * Paints the main editor and keeps its meters moving. timerCallback reads the processor's four
 * peak and four level values and folds them into heldPeakDb and heldLevelDb using the time since
 * the last tick. It then repaints only the meter, readout and profile areas. paint draws the
 * background and, from those held values, four segmented meters, two peak readouts and two profile
 * panels. Indices 0 and 1 are the input pair and 2 and 3 the output pair in both arrays, which is
 * why the left readout gets 0 and 1.
 */
#include "PluginEditor.h"
#include "EditorGeometry.h"

#include <cmath>

namespace
{
// Bottom of the meter scale and the value each peak accumulator is reset to on every tick;
// readings at or below it light no segment.
constexpr float meterFloorDb = -60.0f;

// Held values stay finite and within what any finite float sample can produce
// (20 * log10 (FLT_MAX) is about 770 dB), so a broken reading can't pin the
// display or print "inf".
constexpr float meterCeilingDb = 800.0f;

// Both infinities and NaN become the floor, not only negative infinity.
float sanitiseReading (float dB) noexcept
{
    return std::isfinite (dB) ? dB : meterFloorDb;
}

float clampHeld (float dB) noexcept
{
    // Finite values are bound to the -60 to 800 dB range.
    return juce::jlimit (meterFloorDb, meterCeilingDb, sanitiseReading (dB));
}

// Design rectangles of the meters, the readouts and the profile panels.
struct DesignRect { float x, y, w, h; };

// Input left and right sit on the left edge and output left and right on the right edge, each 550
// units tall.
constexpr DesignRect meterRects[4] = { { 32.0f, 165.0f, 14.0f, 550.0f },
                                       { 52.0f, 165.0f, 14.0f, 550.0f },
                                       { 932.0f, 165.0f, 14.0f, 550.0f },
                                       { 952.0f, 165.0f, 14.0f, 550.0f } };
constexpr DesignRect leftReadoutRect    { 16.0f, 730.0f, 66.0f, 34.0f };
constexpr DesignRect rightReadoutRect   { 918.0f, 730.0f, 66.0f, 34.0f };
constexpr DesignRect pedalAPanelRect    { 182.0f, 526.0f, 156.0f, 78.0f };
constexpr DesignRect pedalBPanelRect    { 656.0f, 526.0f, 156.0f, 78.0f };

// The areas the meter timer refreshes.
constexpr DesignRect repaintRects[3] = { { 16.0f, 158.0f, 66.0f, 610.0f },
                                         { 918.0f, 158.0f, 66.0f, 610.0f },
                                         { 120.0f, 518.0f, 760.0f, 230.0f } };
} // namespace

//==============================================================================
void TolmeravinAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto mapped = [this] (const DesignRect& r) { return scaledBounds (r.x, r.y, r.x + r.w, r.y + r.h); };

    // Black first, so anything the background does not cover stays black.
    g.fillAll (juce::Colours::black);

    if (backgroundImage.isValid())
        g.drawImage (backgroundImage, scaledBounds (0.0f, 0.0f, 1000.0f, 800.0f).toFloat(),
                     juce::RectanglePlacement::stretchToFit);
    else
        g.fillAll (juce::Colour (0xff181716u));

    for (int i = 0; i < 4; ++i)
        drawMeter (g, mapped (meterRects[i]), heldPeakDb[i], heldLevelDb[i]);

    drawPeakReadout (g, mapped (leftReadoutRect), heldPeakDb[0], heldPeakDb[1]);
    drawPeakReadout (g, mapped (rightReadoutRect), heldPeakDb[2], heldPeakDb[3]);

    drawProfilePanel (g, ParameterIds::pedalAProfile, mapped (pedalAPanelRect));
    drawProfilePanel (g, ParameterIds::pedalBProfile, mapped (pedalBPanelRect));
}

//==============================================================================
float TolmeravinAudioProcessorEditor::meterPositionForDb (float dB) noexcept
{
    // -60..-12 dB fill the lower half, -12..0 dB the upper half.
    dB = sanitiseReading (dB);

    // Two linear halves: -36 dB gives 0.5 * 24 / 48 = 0.25 and -6 dB gives 0.5 + 0.5 * 6 / 12 =
    // 0.75. Both branches meet at 0.5 for -12 dB, and values beyond -60 or 0 dB clamp to 0 or 1.
    if (dB <= -12.0f)
        return 0.5f * juce::jlimit (0.0f, 1.0f, (dB + 60.0f) / 48.0f);

    return 0.5f + 0.5f * juce::jlimit (0.0f, 1.0f, (dB + 12.0f) / 12.0f);
}

bool TolmeravinAudioProcessorEditor::isSegmentLit (float peakPosition, int segment) noexcept
{
    // Segment n of 30 lights once the position reaches n / 30; the tolerance keeps a position
    // computed right at a boundary from missing its segment through float rounding.
    return peakPosition + 0.0001f >= (float) segment / 30.0f;
}

juce::Colour TolmeravinAudioProcessorEditor::segmentColour (int segment) noexcept
{
    // Integer interpolation over segments 1 to 30: segment 1 gives (158, 93, 100) and segment 30
    // gives (217, 130, 139).
    const auto k = segment - 1;
    return juce::Colour ((juce::uint8) (158 + (59 * k) / 29),
                         (juce::uint8) (93 + (37 * k) / 29),
                         (juce::uint8) (100 + (39 * k) / 29),
                         (juce::uint8) 255);
}

void TolmeravinAudioProcessorEditor::drawMeter (juce::Graphics& g, juce::Rectangle<int> area,
                                                float peakDb, float levelDb) const
{
    const auto x = area.getX();
    const auto y = area.getY();
    const auto w = area.getWidth();
    const auto h = area.getHeight();

    // A meter with no area draws nothing, not even its frame.
    if (w < 1 || h < 1)
        return;

    const auto s = canvasScale;
    const auto bottom = (float) (y + h);
    const auto peakPos = meterPositionForDb (peakDb);
    const auto levelPos = meterPositionForDb (levelDb);

    // Frame margin and corners stay fixed in pixels at every window size.
    const auto frame = juce::Rectangle<int> (x - 3, y - 3, std::max (0, w + 6), std::max (0, h + 6)).toFloat();
    g.setColour (juce::Colour (0xc7000000u));
    g.fillRoundedRectangle (frame, 3.0f);

    g.setColour (juce::Colour (0xff606060u));
    g.drawRoundedRectangle (frame.reduced (0.5f), 3.0f, 1.0f);

    const auto cx = (float) (x + w / 2);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffb8b8b8u), cx, (float) y,
                                             juce::Colour (0xff707070u), cx, (float) (y + h), false));
    g.fillRect (area);

    // At scale 1 a 550-pixel meter gives a segment pitch of 18.33 and a gap of 1.35, so each
    // segment is about 16.98 tall; neither gap nor height drops under one pixel.
    const auto segH = (float) h / 30.0f;
    const auto gap = std::max (1.35f * s, 1.0f);
    const auto segHeight = std::max (segH - gap, 1.0f);

    for (int i = 1; i <= 30; ++i)
    {
        // Segment 1 sits at the bottom, half a gap above it, and each next segment is segH higher.
        const juce::Rectangle<float> segment ((float) x, bottom - (float) i * segH + gap / 2.0f, (float) w, segHeight);

        // The column shows the held peak, not the level.
        if (isSegmentLit (peakPos, i))
        {
            g.setColour (segmentColour (i));
            g.fillRoundedRectangle (segment, 0.8f);
        }
        else
        {
            g.setColour (juce::Colour (0x38000000u));
            g.fillRect (segment);
        }
    }

    const auto yLevel = bottom - (float) h * levelPos;
    // The level line overhangs both sides by at least one pixel, so it stays visible against the
    // segments.
    const auto overhang = (float) std::max (1, (int) (2.0f * s));
    g.setColour (juce::Colour (0xb8ffffffu));
    g.drawLine ((float) x - overhang, yLevel, (float) (x + w) + overhang, yLevel, std::max (s, 1.0f));

    // No peak line at the floor, where it would lie on the meter's bottom edge.
    if (peakPos > 0.0f)
    {
        const auto yPeak = bottom - (float) h * peakPos;
        g.setColour (accentColour());
        g.drawLine ((float) x, yPeak, (float) (x + w), yPeak, std::max (1.4f * s, 1.0f));
    }
}

juce::String TolmeravinAudioProcessorEditor::peakReadoutText (float leftDb, float rightDb)
{
    const auto v = std::max (sanitiseReading (leftDb), sanitiseReading (rightDb));

    // Values at or below -59.95 show as "-60dB" without a decimal; otherwise the louder channel
    // prints to one decimal, so -3.14 and -7 give "-3.1dB".
    if (v <= -59.95f)
        return "-60dB";

    return juce::String ((double) v, 1) + "dB";
}

void TolmeravinAudioProcessorEditor::drawPeakReadout (juce::Graphics& g, juce::Rectangle<int> area,
                                                      float leftDb, float rightDb) const
{
    const auto s = canvasScale;
    const auto text = peakReadoutText (leftDb, rightDb);

    auto box = area.toFloat();
    // The box is inset by one scaled unit left and right and four top and bottom, while the text
    // is fitted to the full area on one line.
    box = juce::Rectangle<float> (box.getX() + s, box.getY() + 4.0f * s,
                                  std::max (0.0f, box.getWidth() - 2.0f * s),
                                  std::max (0.0f, box.getHeight() - 8.0f * s));

    g.setColour (juce::Colour (0xad000000u));
    g.fillRoundedRectangle (box, 4.0f * s);
    g.setColour (juce::Colour (0xb8707070u));
    g.drawRoundedRectangle (box, 4.0f * s, std::max (s, 1.0f));

    g.setColour (juce::Colour (0xf0ffffffu));
    g.setFont (makeFont (robotoTypeface, 15.0f));
    g.drawFittedText (text, area, juce::Justification::centred, 1);
}

//==============================================================================
float TolmeravinAudioProcessorEditor::tickSeconds (double nowMs, double lastMs) noexcept
{
    const auto seconds = (nowMs - lastMs) * 0.001;

    // The negated test also catches NaN, which fails every comparison.
    if (! (seconds > 0.0)) // negative or NaN: nothing elapsed
        return 0.0f;

    // Capped at a quarter second, so after a long stall the level falls at most 10 dB in one tick.
    return (float) std::min (seconds, 0.25);
}

float TolmeravinAudioProcessorEditor::nextHeldPeak (float heldDb, float newPeakDb) noexcept
{
    // Falls 1.8 dB per tick, whatever the tick's length.
    heldDb = clampHeld (heldDb);
    const auto v = sanitiseReading (newPeakDb);

    if (v >= heldDb)
        return clampHeld (v);

    // A fixed step per tick: a peak held at -20 dB with no new signal falls to -21.8, then -23.6,
    // and reaches the -60 floor on the 23rd tick.
    return std::max (heldDb - 1.8f, meterFloorDb);
}

float TolmeravinAudioProcessorEditor::nextHeldLevel (float heldDb, float newLevelDb, float elapsedSeconds) noexcept
{
    // Rises at once, falls at 40 dB per second, never below the current value.
    heldDb = clampHeld (heldDb);
    const auto v = clampHeld (newLevelDb);
    const auto fall = 40.0f * elapsedSeconds;

    // Example: held -20 dB, new reading -40 dB, 0.05 s elapsed gives a 2 dB fall, so the result is
    // -22.
    if (v >= heldDb)
        return v;

    return std::max (heldDb - fall, v);
}

void TolmeravinAudioProcessorEditor::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    const auto dt = tickSeconds (now, lastTimerMs);
    // Stored before the values are read, so the next tick measures its interval from this one.
    lastTimerMs = now;

    auto& meters = audioProcessor.meterValues;

    // Exchange empties the audio thread's accumulators, so no peak between two ticks is lost.
    std::atomic<float>* peaks[4] = { &meters.inputPeakL, &meters.inputPeakR, &meters.outputPeakL, &meters.outputPeakR };
    std::atomic<float>* levels[4] = { &meters.inputRmsL, &meters.inputRmsR, &meters.outputRmsL, &meters.outputRmsR };

    for (int i = 0; i < 4; ++i)
        heldPeakDb[i] = nextHeldPeak (heldPeakDb[i], peaks[i]->exchange (meterFloorDb));

    // Levels are loaded without being reset, unlike the peaks.
    for (int i = 0; i < 4; ++i)
        heldLevelDb[i] = nextHeldLevel (heldLevelDb[i], levels[i]->load (std::memory_order_relaxed), dt);

    // The same areas the meters, readouts and profile panels occupy, mapped through scaledBounds
    // like paint maps them.
    for (const auto& r : repaintRects)
        repaint (scaledBounds (r.x, r.y, r.x + r.w, r.y + r.h));
}
