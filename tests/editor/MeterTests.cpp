/*
 * Tests the editor's meter maths and meter drawing. The free functions are checked against tables
 * of inputs and expected results. These are the per-tick fall of a held peak, the fall of a held
 * level, the clamped tick length, the dB-to-position scale, the segment colour ramp and the
 * readout text. Infinite and NaN readings are expected to count as the -60 dB floor. The fixture
 * tests draw single meters into images and sample segment centres. They also set the processor's
 * meter atomics and step the editor's timer tick through the inspector, reading the held values
 * back for four channels.
 */
#include "EditorTestSupport.h"

#include <cmath>
#include <limits>

namespace
{
// These model the non-finite readings that an Inf or NaN audio sample can turn into.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float qnan = std::numeric_limits<float>::quiet_NaN();

// The segment ramp written out by hand: bottom 0xff9e5d64 to top 0xffd9828b.
juce::Colour rampColour (int segment)
{
    // Segments run from 1 to 30, so k runs from 0 to 29 and integer division truncates each step.
    // For example, segment 15 has k = 14, giving red 158 + 826/29 = 186 = 0xba. Segment 30 gives
    // 217, 130, 139, which is 0xd9828b.
    const int k = segment - 1;
    return juce::Colour ((juce::uint8) (158 + 59 * k / 29), (juce::uint8) (93 + 37 * k / 29),
                         (juce::uint8) (100 + 39 * k / 29));
}
} // namespace

TEST (MeterBallistics, HeldPeakFallsOnePointEightDbPerTickAndReachesTheFloorAfter34Ticks)
{
    // A louder reading replaces the held peak at once.
    float held = Editor::nextHeldPeak (-60.0f, 0.0f);
    EXPECT_FLOAT_EQ (held, 0.0f);

    for (int tick = 1; tick <= 40; ++tick)
    {
        held = Editor::nextHeldPeak (held, -60.0f);

        // The peak falls 1.8 dB per tick. After 33 ticks it is at -59.4, and tick 34 would give
        // -61.2, so it stops at the -60 floor.
        const auto expected = tick < 34 ? -1.8f * (float) tick : -60.0f;
        EXPECT_NEAR (held, expected, 1e-3f) << tick;
    }

    // A new louder peak lifts it at once; a quieter one doesn't stop the fall.
    EXPECT_FLOAT_EQ (Editor::nextHeldPeak (-20.0f, -3.0f), -3.0f);
    // Unlike the held level, the held peak does not stop at a quieter reading. From -20, a reading
    // of -21 still gives -21.8.
    EXPECT_FLOAT_EQ (Editor::nextHeldPeak (-20.0f, -21.0f), -21.8f);
    EXPECT_FLOAT_EQ (Editor::nextHeldPeak (-20.0f, -40.0f), -21.8f);
}

TEST (MeterBallistics, HeldLevelFallsFortyDbPerSecondAtMostTenPerTickAndNeverBelowTheValue)
{
    struct Case { float held, value, seconds, expected; };
    // The fall is 40 dB/s times the seconds elapsed: 0.041 s gives 1.64 dB, and 0.25 s gives 10
    // dB.
    const Case cases[] = {
        { -10.0f, -40.0f, 0.041f, -11.64f },  // 40 dB/s
        { -10.0f, -40.0f, 0.25f, -20.0f },    // the longest tick
        { -10.0f, -12.0f, 0.25f, -12.0f },    // never below the current value
        { -10.0f, -40.0f, 0.0f, -10.0f },     // no time, no fall
        { -10.0f, -5.0f, 0.0f, -5.0f },       // rises at once, even with no time
    };

    for (const auto& c : cases)
        EXPECT_NEAR (Editor::nextHeldLevel (c.held, c.value, c.seconds), c.expected, 1e-4f)
            << c.held << " " << c.value << " " << c.seconds;

    // -10 to -40 dB, ticked at 41 ms: follows at 40 dB/s without overshooting.
    float held = -10.0f;
    int ticks = 0;

    // The 100-tick cap keeps the loop finite if the level never reaches -40.
    while (held > -40.0f && ticks < 100)
    {
        const auto before = held;
        held = Editor::nextHeldLevel (held, -40.0f, 0.041f);
        // Each step is 1.64 dB unless the target is closer. After 18 steps the level is at -39.52,
        // so the 19th step covers only 0.48.
        EXPECT_NEAR (before - held, std::min (1.64f, before + 40.0f), 1e-3f);
        ++ticks;
    }

    EXPECT_FLOAT_EQ (held, -40.0f);
    EXPECT_EQ (ticks, 19);
}

TEST (MeterBallistics, TickLengthIsClampedToAQuarterSecondAndNeverNegative)
{
    // 1041 minus 1000 is 41, which gives 0.041 s. A 4000 gap is clamped to 0.25 s. A now earlier
    // than the last tick gives 0.
    EXPECT_FLOAT_EQ (Editor::tickSeconds (1041.0, 1000.0), 0.041f);
    EXPECT_FLOAT_EQ (Editor::tickSeconds (5000.0, 1000.0), 0.25f);
    EXPECT_FLOAT_EQ (Editor::tickSeconds (1000.0, 1500.0), 0.0f);
}

TEST (MeterBallistics, NonFiniteReadingsCountAsTheFloorAndHeldValuesStayFinite)
{
    // An Inf sample gives +inf dB: it must neither pin the display nor print "inf".
    EXPECT_FLOAT_EQ (Editor::nextHeldPeak (-60.0f, inf), -60.0f);
    // An infinite reading is treated as the floor, so the held value just falls its normal 1.8 dB.
    EXPECT_FLOAT_EQ (Editor::nextHeldPeak (-10.0f, inf), -11.8f);
    EXPECT_FLOAT_EQ (Editor::nextHeldPeak (-10.0f, qnan), -11.8f);
    EXPECT_FLOAT_EQ (Editor::nextHeldPeak (-10.0f, -inf), -11.8f);
    // A non-finite held value is replaced, and the result here is the new reading of -20.
    EXPECT_FLOAT_EQ (Editor::nextHeldPeak (inf, -20.0f), -20.0f);     // a poisoned held value recovers
    // 1e30 is finite but huge. The only requirement is that the result stays finite.
    EXPECT_TRUE (std::isfinite (Editor::nextHeldPeak (0.0f, 1.0e30f)));

    // An infinite or NaN reading lets the level fall at the normal 40 dB/s rate: -20 - 1.64 =
    // -21.64.
    EXPECT_FLOAT_EQ (Editor::nextHeldLevel (-20.0f, inf, 0.041f), -21.64f);
    EXPECT_FLOAT_EQ (Editor::nextHeldLevel (-20.0f, qnan, 0.041f), -21.64f);
    // A NaN held level is discarded and the new reading is taken.
    EXPECT_FLOAT_EQ (Editor::nextHeldLevel (qnan, -30.0f, 0.041f), -30.0f);

    EXPECT_FLOAT_EQ (Editor::meterPositionForDb (inf), 0.0f);
    EXPECT_FLOAT_EQ (Editor::meterPositionForDb (qnan), 0.0f);
}

TEST (MeterDrawingMaths, MeterScalePutsMinus12DbHalfWay)
{
    // The scale has two linear halves. -60 to -12 dB maps to 0..0.5, so -36 gives 0.25. -12 to 0
    // dB maps to 0.5..1, so -6 gives 0.75. Values outside -60..0 are clamped.
    const std::pair<float, float> cases[] = { { -100.0f, 0.0f }, { -60.0f, 0.0f }, { -36.0f, 0.25f }, { -12.0f, 0.5f },
                                              { -6.0f, 0.75f }, { 0.0f, 1.0f }, { 12.0f, 1.0f } };

    for (const auto& [dB, position] : cases)
        EXPECT_FLOAT_EQ (Editor::meterPositionForDb (dB), position) << dB;
}

TEST (MeterDrawingMaths, SegmentRampRunsFromDarkRoseToTheAccent)
{
    // These values are the same ramp that rampColour writes out by hand, for example segment 2 has
    // k = 1 and gives 158 + 59/29 = 160 = 0xa0.
    const std::pair<int, juce::uint32> rows[] = { { 1, 0xff9e5d64 }, { 2, 0xffa05e65 }, { 15, 0xffba6e76 },
                                                  { 16, 0xffbc7078 }, { 29, 0xffd68089 }, { 30, 0xffd9828b } };

    for (const auto& [segment, argb] : rows)
        EXPECT_EQ (Editor::segmentColour (segment).getARGB(), argb) << segment;

    // The top segment is exactly the accent colour.
    EXPECT_EQ (Editor::segmentColour (30), accentColour());
}

TEST (MeterDrawingMaths, ReadoutShowsTheLouderSideWithOneDecimal)
{
    struct Case { float left, right; const char* text; };
    // The readout shows the louder of the two sides with one decimal. A value that rounds to -60.0
    // or below prints as "-60dB" with no decimal, so -59.95 shows "-60dB". A non-finite side
    // counts as the floor, so the other side is shown.
    const Case cases[] = {
        { -60.0f, -60.0f, "-60dB" },
        { -59.95f, -70.0f, "-60dB" },
        { -59.9f, -60.0f, "-59.9dB" },
        { -3.04f, -7.0f, "-3.0dB" },
        { -12.34f, -60.0f, "-12.3dB" },
        { -60.0f, 2.0f, "2.0dB" },
        { -0.04f, -60.0f, "-0.0dB" },
        { inf, -60.0f, "-60dB" },
        { qnan, -3.0f, "-3.0dB" },
        { -inf, qnan, "-60dB" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Editor::peakReadoutText (c.left, c.right), juce::String (c.text)) << c.left << " " << c.right;
}

//==============================================================================
using MeterDrawing = EditorFixture;

// Renders one meter at scale 1 on a white page and counts the segments whose
// centre shows the ramp colour.
static int countLitSegments (Editor& editor, float peakDb, std::vector<int>* litOut = nullptr)
{
    // The meter is 550 pixels tall and split into 30 segments of about 18.33 pixels each.
    const juce::Rectangle<int> area (32, 165, 14, 550);
    juce::Image page (juce::Image::ARGB, 100, 800, true);
    {
        juce::Graphics g (page);
        g.fillAll (juce::Colours::white);
        // The last argument is held at -60 so that only the peak value decides which segments
        // light.
        editor.drawMeter (g, area, peakDb, -60.0f);
    }

    const float segH = 550.0f / 30.0f;
    int lit = 0;

    for (int i = 1; i <= 30; ++i)
    {
        // Segment i is sampled at its centre, counted up from the bottom. For example, segment 1
        // gives 715 - 9.17 = 705.8, which floors to 705.
        const auto y = (int) std::floor ((float) area.getBottom() - ((float) i - 0.5f) * segH);
        const auto pixel = page.getPixelAt (area.getCentreX(), y);

        // An exact ramp colour match counts as lit. Unlit segments or the white page never match.
        if (pixel == rampColour (i))
        {
            ++lit;
            if (litOut != nullptr)
                litOut->push_back (i);
        }
    }

    return lit;
}

TEST_F (MeterDrawing, LitSegmentsShowTheHeldPeak)
{
    // -36 dB maps to 0.25 and so to 7.5 segments. The half segment's centre is not lit, so the
    // count is 7.
    const std::pair<float, int> cases[] = { { -12.0f, 15 }, { -36.0f, 7 }, { -60.0f, 0 }, { -80.0f, 0 },
                                            { 0.0f, 30 }, { 6.0f, 30 }, { inf, 0 } };

    for (const auto& [dB, expected] : cases)
    {
        std::vector<int> lit;
        EXPECT_EQ (countLitSegments (*editor, dB, &lit), expected) << dB;

        // Always a contiguous column from the bottom.
        for (size_t k = 0; k < lit.size(); ++k)
            EXPECT_EQ (lit[k], (int) k + 1);
    }
}

TEST_F (MeterDrawing, AnAreaThinnerThanAPixelDrawsNothingFrameIncluded)
{
    juce::Image page (juce::Image::ARGB, 60, 60, true);
    {
        juce::Graphics g (page);
        // One area has zero width and the other zero height. Neither may draw anything, not even
        // the frame around the area.
        editor->drawMeter (g, { 20, 10, 0, 40 }, 0.0f, 0.0f);
        editor->drawMeter (g, { 20, 10, 10, 0 }, 0.0f, 0.0f);
    }

    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            ASSERT_EQ (page.getPixelAt (x, y).getAlpha(), 0) << x << "," << y;
}

TEST_F (MeterDrawing, FrameMarginStaysThreePixelsAtEveryScale)
{
    // Two editor sizes change the scale, yet the frame must still end 3 pixels from the area.
    for (const auto size : { juce::Point<int> (750, 600), juce::Point<int> (2000, 1600) })
    {
        editor->setSize (size.x, size.y);
        const juce::Rectangle<int> area (40, 40, 20, 100);
        juce::Image page (juce::Image::ARGB, 120, 200, true);
        {
            juce::Graphics g (page);
            editor->drawMeter (g, area, -60.0f, -60.0f);
        }

        EXPECT_GT (page.getPixelAt (area.getX() - 2, area.getCentreY()).getAlpha(), 0);  // inside the frame
        EXPECT_EQ (page.getPixelAt (area.getX() - 4, area.getCentreY()).getAlpha(), 0);  // beyond it
        // getRight() is exclusive, so +3 is the fourth column past the area and must stay empty.
        EXPECT_EQ (page.getPixelAt (area.getRight() + 3, area.getCentreY()).getAlpha(), 0);
    }
}

TEST_F (MeterDrawing, TimerTakesPeaksWithAnExchangeAndSurvivesAnInfSample)
{
    auto access = inspect();
    auto& meters = processor->meterValues;

    // The meter values are atomics written from the audio side. Each one is a per-tick
    // accumulator.
    meters.inputPeakL = inf;        // what an Inf sample turns into
    meters.inputPeakR = -6.0f;
    meters.outputPeakL = qnan;
    meters.outputPeakR = -12.0f;
    meters.inputRmsL = inf;
    meters.outputRmsR = -20.0f;
    access.tick();

    // Held indices 0 to 3 follow input left, input right, output left and output right, which
    // matches the values set above.
    EXPECT_FLOAT_EQ (editor->getHeldPeakDb (0), -60.0f);
    EXPECT_FLOAT_EQ (editor->getHeldPeakDb (1), -6.0f);
    EXPECT_FLOAT_EQ (editor->getHeldPeakDb (2), -60.0f);
    EXPECT_FLOAT_EQ (editor->getHeldPeakDb (3), -12.0f);
    // Index 0's level had an infinite reading, so it stays at the floor. Index 3 rises straight to
    // -20.
    EXPECT_FLOAT_EQ (editor->getHeldLevelDb (0), -60.0f);
    EXPECT_FLOAT_EQ (editor->getHeldLevelDb (3), -20.0f);

    // The accumulators were emptied for the next tick.
    EXPECT_FLOAT_EQ (meters.inputPeakL.load(), -60.0f);
    EXPECT_FLOAT_EQ (meters.outputPeakR.load(), -60.0f);

    // Later finite signal still moves the meter: nothing stuck.
    meters.inputPeakL = -3.0f;
    access.tick();
    EXPECT_FLOAT_EQ (editor->getHeldPeakDb (0), -3.0f);

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_TRUE (std::isfinite (editor->getHeldPeakDb (i)));
        EXPECT_TRUE (std::isfinite (editor->getHeldLevelDb (i)));
    }

    // The whole editor still paints with every reading poisoned.
    meters.inputPeakL = inf;
    meters.inputRmsR = qnan;
    access.tick();
    // Painting the whole editor goes through every meter and readout with the poisoned values.
    const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds());
    EXPECT_TRUE (snapshot.isValid());
}

TEST_F (MeterDrawing, ANewEditorStartsEmpty)
{
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ (editor->getHeldPeakDb (i), -60.0f);
        EXPECT_FLOAT_EQ (editor->getHeldLevelDb (i), -60.0f);
    }

    EXPECT_TRUE (editor->isTimerRunning());
    // The 41 ms interval matches the 0.041 s tick used in the ballistics tests.
    EXPECT_EQ (editor->getTimerInterval(), 41);
}
