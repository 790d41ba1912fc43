/*
 * Checks where the editor puts and stacks its controls and how they behave. A design table gives
 * each control's box on the 1000 x 800 canvas. expectedBounds restates the placement rule on its
 * own, and hand-worked spot checks at several window sizes cross-check both the rule and the
 * editor. Further tests cover the resize limits, the child z-order, clicks passing through the
 * lights, footswitch and light sync with bypass, knob setup, and knob and parameter binding in
 * both directions.
 */
#include "EditorTestSupport.h"

#include <cmath>

namespace
{
// Float fields, so the lights can carry fractional design corners that only become integers after
// scaling.
struct DesignBox { const char* name; float x, y, w, h; };

// Where every control sits on the 1000 x 800 design canvas. The lights are
// given by their design corners (centre +/- half size, pedal area shifted).
const DesignBox designTable[] = {
    { "toneSlider", 369, 67, 56, 56 },
    { "midSlider", 472, 67, 56, 56 },
    { "shapeSlider", 568, 67, 56, 56 },
    { "inputSlider", 166, 186, 128, 128 },
    { "gateThresholdSlider", 344, 186, 128, 128 },
    { "tightSlider", 534, 186, 128, 128 },
    { "outputSlider", 708, 186, 128, 128 },
    { "pedalAMixSlider", 198, 411, 128, 128 },
    { "pedalAPreviousButton", 119, 545, 72, 41 },
    { "pedalANextButton", 330, 546, 70, 40 },
    { "pedalBPreviousButton", 595, 545, 72, 41 },
    { "pedalBNextButton", 810, 546, 70, 40 },
    { "pedalAFootswitch", 230, 643, 66, 71 },
    { "pedalBFootswitch", 703, 643, 66, 71 },
    { "pedalALed", 313.049988f, 429.450012f, 96.9000244f, 93.0999756f },
    { "pedalBLed", 585.049988f, 429.450012f, 96.9000244f, 93.0999756f },
    { "infoButton", 144, 150, 32, 32 },
    { "pedalAProfileBox", 192, 534, 136, 70 },
    { "pedalBProfileBox", 666, 534, 136, 70 },
};

// Plain statement of the placement rule: uniform scale, centred, every term
// rounded on its own with halves away from zero.
juce::Rectangle<int> expectedBounds (int w, int h, const DesignBox& d)
{
    // Takes the smaller of the two axis ratios so the canvas fits inside the window, leaving bands
    // on the longer axis. Example 1300 x 800: min(1.0, 1.3) is 1.0.
    const float s = std::min ((float) h / 800.0f, (float) w / 1000.0f);
    // Integer division centres the canvas and truncates any odd leftover. For 1300 wide: (1300 -
    // 1000) / 2 = 150. For 1001 wide: (1001 - 1000) / 2 = 0.
    const int ox = (w - (int) std::lround (1000.0f * s)) / 2;
    const int oy = (h - (int) std::lround (800.0f * s)) / 2;
    // Position and size are each rounded on their own, so the right edge is not always the rounded
    // design edge. std::lround rounds halves away from zero. At scale 1.5 the previous button's x
    // is 119 * 1.5 = 178.5, giving 179, and its height is 41 * 1.5 = 61.5, giving 62.
    return { ox + (int) std::lround (s * d.x), oy + (int) std::lround (s * d.y),
             (int) std::lround (s * d.w), (int) std::lround (s * d.h) };
}

// Expected bounds for one named control, stated as integers.
struct SpotCheck { const char* name; juce::Rectangle<int> bounds; };

struct SizeCase
{
    int width, height;
    // Expected values of getCanvasScale, getCanvasOffsetX and getCanvasOffsetY for this window
    // size.
    float scale;
    int offsetX, offsetY;
    std::vector<SpotCheck> spotChecks; // worked by hand, not by the rule above
};

// At 750 x 600 the scale is 0.75. Light A's box is 313.05 * 0.75 = 234.79 (235), 429.45 * 0.75 =
// 322.09 (322), 96.9 * 0.75 = 72.68 (73) and 93.1 * 0.75 = 69.83 (70), which is the spot check.
// The 1001-wide case checks that a one-pixel leftover leaves the offset at 0.
const SizeCase sizeCases[] = {
    { 1000, 800, 1.0f, 0, 0, { { "pedalALed", { 313, 429, 97, 93 } }, { "pedalBLed", { 585, 429, 97, 93 } },
                               { "pedalANextButton", { 330, 546, 70, 40 } } } },
    { 750, 600, 0.75f, 0, 0, { { "toneSlider", { 277, 50, 42, 42 } }, { "pedalANextButton", { 248, 410, 53, 30 } },
                               { "pedalALed", { 235, 322, 73, 70 } } } },
    { 1500, 1200, 1.5f, 0, 0, { { "pedalAPreviousButton", { 179, 818, 108, 62 } } } },
    { 2000, 1600, 2.0f, 0, 0, { { "outputSlider", { 1416, 372, 256, 256 } }, { "pedalBLed", { 1170, 859, 194, 186 } } } },
    { 1300, 800, 1.0f, 150, 0, { { "toneSlider", { 519, 67, 56, 56 } }, { "pedalALed", { 463, 429, 97, 93 } } } },
    { 1000, 900, 1.0f, 0, 50, { { "toneSlider", { 369, 117, 56, 56 } }, { "pedalBLed", { 585, 479, 97, 93 } } } },
    { 1001, 800, 1.0f, 0, 0, { { "toneSlider", { 369, 67, 56, 56 } } } },
};
} // namespace

using EditorLayout = EditorFixture;

// The sizes are applied in turn to one editor, so each layout must be fully recomputed from the
// new size, with nothing left over from the previous one.
TEST_F (EditorLayout, EveryControlSitsWhereTheTablePutsItAtEverySize)
{
    auto access = inspect();

    for (const auto& sizeCase : sizeCases)
    {
        SCOPED_TRACE (juce::String (sizeCase.width) + "x" + juce::String (sizeCase.height));
        // setSize triggers the editor's layout, so the bounds can be checked straight afterwards
        // without pumping.
        editor->setSize (sizeCase.width, sizeCase.height);

        // EXPECT_FLOAT_EQ allows a few ULPs, since the scale comes from a float division.
        EXPECT_FLOAT_EQ (editor->getCanvasScale(), sizeCase.scale);
        EXPECT_EQ (editor->getCanvasOffsetX(), sizeCase.offsetX);
        EXPECT_EQ (editor->getCanvasOffsetY(), sizeCase.offsetY);

        for (const auto& d : designTable)
            EXPECT_EQ (access.control (d.name).getBounds(), expectedBounds (sizeCase.width, sizeCase.height, d))
                << d.name;

        // Hand-worked values catch a mistake shared by the editor and expectedBounds.
        for (const auto& check : sizeCase.spotChecks)
            EXPECT_EQ (access.control (check.name).getBounds(), check.bounds) << check.name;

        // The overlay always covers the whole window, letterbox bands included.
        EXPECT_EQ (access.overlay().getBounds(), juce::Rectangle<int> (0, 0, sizeCase.width, sizeCase.height));
    }
}

TEST_F (EditorLayout, OpensAt1000By800WithResizeLimitsAndFixedAspectRatio)
{
    // 1000 x 800 is the design canvas, so at opening the scale is 1 and the offsets are 0.
    EXPECT_EQ (editor->getWidth(), 1000);
    EXPECT_EQ (editor->getHeight(), 800);
    EXPECT_TRUE (editor->isResizable());

    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    // 1.25 is 1000 / 800. The limits are the canvas at 0.75x (750 x 600) and at 2x (2000 x 1600).
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1.25);
    EXPECT_EQ (constrainer->getMinimumWidth(), 750);
    EXPECT_EQ (constrainer->getMinimumHeight(), 600);
    EXPECT_EQ (constrainer->getMaximumWidth(), 2000);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1600);

    // A user drag to an odd size is brought back to the ratio and the limits.
    juce::Rectangle<int> bounds (0, 0, 1600, 1000);
    const auto previous = editor->getBounds();
    // The flags mean only the bottom and right edges are being stretched, as in a corner drag. The
    // 1600 x 1000 request has a ratio of 1.6 and must come back to about 1.25 and within the width
    // limit.
    constrainer->checkBounds (bounds, previous, juce::Rectangle<int> (0, 0, 4000, 4000), false, false, true, true);
    EXPECT_NEAR ((double) bounds.getWidth() / bounds.getHeight(), 1.25, 0.01);
    EXPECT_LE (bounds.getWidth(), 2000);
}

TEST_F (EditorLayout, ChildrenStackInTheIntendedOrderWithTheOverlayOnTop)
{
    auto access = inspect();
    const char* bottomToTop[] = { "toneSlider", "midSlider", "shapeSlider", "inputSlider", "gateThresholdSlider",
                                  "tightSlider", "outputSlider", "pedalAMixSlider", "pedalAFootswitch",
                                  "pedalBFootswitch", "pedalALed", "pedalBLed", "pedalAPreviousButton",
                                  "pedalANextButton", "pedalBPreviousButton", "pedalBNextButton", "infoButton",
                                  "pedalAProfileBox", "pedalBProfileBox", "aboutOverlay" };

    // Starting at -1 lets the first control pass at index 0. Strictly rising indexes mean each
    // listed control is stacked above the one before it, with the overlay topmost.
    int previousIndex = -1;

    for (const auto* name : bottomToTop)
    {
        const auto index = editor->getIndexOfChildComponent (&access.control (name));
        EXPECT_GT (index, previousIndex) << name;
        previousIndex = index;
    }

    // The overlay starts hidden even though it sits on top, so at first it does not block the
    // controls.
    EXPECT_FALSE (access.overlay().isVisible());
}

TEST_F (EditorLayout, LightsIgnoreTheMouseSoClicksReachTheMixKnobBeneath)
{
    auto access = inspect();
    // At 1000 x 800 the scale is 1, so design coordinates are window pixels.
    editor->setVisible (true);   // hit testing only looks at visible components

    // Design (320, 470) lies inside light A and on the right edge of the mix knob.
    EXPECT_TRUE (access.control ("pedalALed").getBounds().contains (320, 470));
    // The point lies inside both boxes (mix knob x 198..326, light x 313..410). Getting the knob
    // back shows the light above it does not take the hit.
    EXPECT_EQ (editor->getComponentAt (320, 470), &access.control ("pedalAMixSlider"));
}

TEST_F (EditorLayout, FootswitchClickTogglesBypassAndTheLightFollows)
{
    auto access = inspect();
    auto& bypassA = parameter ("pedalABypass");
    ASSERT_LT (bypassA.getValue(), 0.5f);

    // The bypass parameter may update asynchronously, so the test waits on it rather than checking
    // at once.
    access.button ("pedalAFootswitch").triggerClick();
    pumpUntil ([&] { return bypassA.getValue() > 0.5f; });

    EXPECT_GT (bypassA.getValue(), 0.5f);
    EXPECT_TRUE (access.button ("pedalALed").getToggleState());

    // Automation moves both, and pedal B's pair is independent.
    parameter ("pedalBBypass").setValueNotifyingHost (0.0f);
    pumpUntil ([&] { return ! access.button ("pedalBLed").getToggleState(); });
    EXPECT_FALSE (access.button ("pedalBFootswitch").getToggleState());
    EXPECT_FALSE (access.button ("pedalBLed").getToggleState());
    EXPECT_TRUE (access.button ("pedalALed").getToggleState());
}

TEST_F (EditorLayout, KnobsAreRotaryWithoutTextBoxesOver270Degrees)
{
    auto access = inspect();
    const auto pi = juce::MathConstants<float>::pi;

    for (const auto* name : { "toneSlider", "midSlider", "shapeSlider", "inputSlider", "gateThresholdSlider",
                              "tightSlider", "outputSlider", "pedalAMixSlider" })
    {
        auto& s = access.slider (name);
        const auto rotary = s.getRotaryParameters();
        EXPECT_EQ (s.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag) << name;
        EXPECT_EQ (s.getTextBoxPosition(), juce::Slider::NoTextBox) << name;
        // Start 1.25π and end 2.75π give a 1.5π sweep, which is 270 degrees.
        EXPECT_FLOAT_EQ (rotary.startAngleRadians, pi * 1.25f) << name;
        EXPECT_FLOAT_EQ (rotary.endAngleRadians, pi * 2.75f) << name;
        EXPECT_TRUE (rotary.stopAtEnd) << name;
    }

    // Drag sensitivity differs by knob: 180 for the small top knob and 250 for the large input
    // knob.
    EXPECT_EQ (access.slider ("toneSlider").getMouseDragSensitivity(), 180);
    EXPECT_EQ (access.slider ("inputSlider").getMouseDragSensitivity(), 250);
    // The small knob uses the outline-knob look (index 1) and the large output knob the film-strip
    // look (index 0).
    EXPECT_EQ (&access.slider ("toneSlider").getLookAndFeel(), access.lookAndFeels[1]);
    EXPECT_EQ (&access.slider ("outputSlider").getLookAndFeel(), access.lookAndFeels[0]);
}

TEST_F (EditorLayout, KnobsFollowTheirParameters)
{
    auto access = inspect();
    // The value is given in normalized form, and the slider should then show the plain value 6.0
    // once the asynchronous update has been pumped through.
    parameter ("output").setValueNotifyingHost (parameter ("output").convertTo0to1 (6.0f));
    pumpUntil ([&] { return std::abs (access.slider ("outputSlider").getValue() - 6.0) < 1e-4; });
    EXPECT_NEAR (access.slider ("outputSlider").getValue(), 6.0, 1e-4);

    // And a knob turned by the player moves its parameter.
    access.slider ("toneSlider").setValue (-50.0, juce::sendNotificationSync);
    EXPECT_NEAR (processor->parameters.getRawParameterValue ("tone")->load(), -50.0f, 1e-3f);
}
