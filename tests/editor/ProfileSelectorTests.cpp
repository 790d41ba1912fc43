/*
 * Tests the two pedal profile combo boxes and their previous and next arrow buttons against the
 * processor's profile parameters. HostRecorder listens on the processor as a host would. It counts
 * gesture begins, value changes and gesture ends for one parameter index, so a test can demand
 * exactly one begin, value, end sequence per click. A profile index i is set as the normalised
 * value i / 19 across the 20 profiles. Clicks are sent through the message loop, and messages are
 * pumped until the expected change shows. The tests also cover wrap-around, unknown parameter ids,
 * the mouse wheel and the panel drawn behind the transparent box.
 */
#include "EditorTestSupport.h"

namespace
{
// Counts what a host sees of one parameter: gesture begins, value changes, gesture ends.
struct HostRecorder : juce::AudioProcessorListener
{
    explicit HostRecorder (int index) : parameterIndex (index) {}

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override
    {
        // Changes to any other parameter are counted separately, so a test can insist that nothing
        // else moved.
        if (index == parameterIndex) { ++values; lastValue = newValue; }
        else ++otherParameters;
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        // order records only begins and ends. A correct click therefore leaves exactly "be".
        if (index == parameterIndex) { ++begins; order += "b"; }
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        if (index == parameterIndex) { ++ends; order += "e"; }
    }

    int parameterIndex;
    int begins = 0, values = 0, ends = 0, otherParameters = 0;
    // -1 lies outside the normalised 0..1 range, so it shows that no value arrived.
    float lastValue = -1.0f;
    std::string order;
};

// 20 profiles span 0..1 in steps of 1/19. Index 19 gives 1.0, and index 5 gives about 0.263.
float normalisedIndex (int index) { return (float) index / 19.0f; }
} // namespace

using ProfileSelectors = EditorFixture;

TEST_F (ProfileSelectors, BothBoxesListTheTwentyProfilesWithIds1To20)
{
    auto access = inspect();
    const auto names = TolmeravinAudioProcessor::getProfileNames();
    ASSERT_EQ (names.size(), 20);

    for (const auto* boxName : { "pedalAProfileBox", "pedalBProfileBox" })
    {
        auto& box = access.combo (boxName);
        ASSERT_EQ (box.getNumItems(), 20) << boxName;

        for (int i = 0; i < 20; ++i)
        {
            // ComboBox item ids must be non-zero, so profile index i is listed as id i + 1.
            EXPECT_EQ (box.getItemId (i), i + 1) << boxName;
            EXPECT_EQ (box.getItemText (i), names[i]) << boxName;
        }

        // The arrow uses the accent colour 0xd9828b at alpha 0xbf.
        EXPECT_EQ (box.findColour (juce::ComboBox::arrowColourId).getARGB(), 0xbfd9828bu);
        // This is the same look-and-feel whose popup colours are checked in LookAndFeelTests.
        EXPECT_EQ (&box.getLookAndFeel(), access.lookAndFeels[2]);
    }

    // The attachments show the defaults: pedal A SCUM (id 17), pedal B DREG (id 4).
    EXPECT_EQ (access.combo ("pedalAProfileBox").getSelectedId(), 17);
    EXPECT_EQ (access.combo ("pedalBProfileBox").getSelectedId(), 4);
}

TEST_F (ProfileSelectors, ArrowsStepByOneWithWrapAroundAndOneGesturePerClick)
{
    struct Case { const char* button; const char* parameterId; int from, to; };
    // Next from 19 wraps round to 0, and previous from 0 wraps round to 19.
    const Case cases[] = {
        { "pedalANextButton", "pedalAProfile", 19, 0 },
        { "pedalAPreviousButton", "pedalAProfile", 0, 19 },
        { "pedalANextButton", "pedalAProfile", 3, 4 },
        { "pedalAPreviousButton", "pedalAProfile", 16, 15 },
        { "pedalBNextButton", "pedalBProfile", 19, 0 },
        { "pedalBPreviousButton", "pedalBProfile", 0, 19 },
        { "pedalBNextButton", "pedalBProfile", 10, 11 },
    };

    auto access = inspect();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.button) + " from " + std::to_string (c.from));
        auto& param = parameter (c.parameterId);
        param.setValueNotifyingHost (normalisedIndex (c.from));
        // The start value is set and allowed to settle before the recorder is attached, so it is
        // not counted.
        pumpMessages (20);

        HostRecorder host (param.getParameterIndex());
        // The listener is added through the juce::AudioProcessor base.
        static_cast<juce::AudioProcessor&> (*processor).addListener (&host);

        access.button (c.button).triggerClick();   // delivered through the message loop, like a real click
        // The end of the gesture marks the point at which the click has fully gone through.
        pumpUntil ([&] { return host.ends > 0; });
        pumpMessages (30);                         // room for any extra, unwanted change

        // host is a local of this iteration, so it must be removed before it goes out of scope.
        static_cast<juce::AudioProcessor&> (*processor).removeListener (&host);

        EXPECT_EQ (host.begins, 1);
        EXPECT_EQ (host.values, 1);
        EXPECT_EQ (host.ends, 1);
        EXPECT_EQ (host.order, "be");
        EXPECT_FLOAT_EQ (host.lastValue, normalisedIndex (c.to));
        EXPECT_EQ (host.otherParameters, 0);
        EXPECT_EQ (editor->getProfileIndex (c.parameterId), c.to);

        // The combo box follows through its attachment.
        const auto* boxName = std::string (c.parameterId) == "pedalAProfile" ? "pedalAProfileBox" : "pedalBProfileBox";
        EXPECT_EQ (access.combo (boxName).getSelectedId(), c.to + 1);
    }
}

TEST_F (ProfileSelectors, EveryClickMovesExactlyOneProfile)
{
    auto access = inspect();
    parameter ("pedalAProfile").setValueNotifyingHost (normalisedIndex (5));

    for (int click = 1; click <= 25; ++click)
    {
        access.button ("pedalANextButton").triggerClick();
        // From index 5, the 15th click wraps to (5 + 15) % 20 = 0, and the 25th click ends on 10.
        pumpUntil ([&] { return editor->getProfileIndex ("pedalAProfile") == (5 + click) % 20; });
        EXPECT_EQ (editor->getProfileIndex ("pedalAProfile"), (5 + click) % 20) << click;
    }
}

TEST_F (ProfileSelectors, UnknownParameterShowsTheFirstProfileAndStepsNothing)
{
    // An unknown parameter id reads as index 0.
    EXPECT_EQ (editor->getProfileIndex ("noSuchParameter"), 0);

    // Index -1 matches no parameter, so any event would count in otherParameters. A total of zero
    // means nothing was sent at all.
    HostRecorder host (-1);
    static_cast<juce::AudioProcessor&> (*processor).addListener (&host);
    editor->stepProfile ("noSuchParameter", 1);
    static_cast<juce::AudioProcessor&> (*processor).removeListener (&host);

    EXPECT_EQ (host.begins + host.values + host.ends + host.otherParameters, 0);
}

TEST_F (ProfileSelectors, MouseWheelOverTheBoxLeavesTheProfileAlone)
{
    auto access = inspect();
    auto& box = access.combo ("pedalAProfileBox");
    const auto before = editor->getProfileIndex ("pedalAProfile");

    juce::MouseWheelDetails wheel {};
    wheel.deltaY = -1.0f;
    // The wheel handler is called directly on the box with a downward wheel step.
    box.mouseWheelMove (mouseDownAt (box, { 10, 10 }), wheel);
    pumpMessages (20);

    EXPECT_EQ (editor->getProfileIndex ("pedalAProfile"), before);
}

TEST_F (ProfileSelectors, PanelShowsTheCurrentNameAndTheBoxDrawsNothing)
{
    auto access = inspect();
    auto& box = access.combo ("pedalAProfileBox");

    // The box itself is fully transparent...
    const auto boxPicture = box.createComponentSnapshot (box.getLocalBounds());
    // Every third pixel is sampled to keep the scan short.
    for (int y = 0; y < boxPicture.getHeight(); y += 3)
        for (int x = 0; x < boxPicture.getWidth(); x += 3)
            ASSERT_EQ (boxPicture.getPixelAt (x, y).getAlpha(), 0) << x << "," << y;

    // ...and the panel behind it changes when the profile does.
    const juce::Rectangle<int> panel (182, 526, 156, 78);
    auto paintPanel = [&]
    {
        juce::Image page (juce::Image::ARGB, 400, 700, true);
        juce::Graphics g (page);
        editor->drawProfilePanel (g, "pedalAProfile", panel);
        return page;
    };

    // Indices 0 and 19 name different profiles, so the two renders must differ.
    parameter ("pedalAProfile").setValueNotifyingHost (normalisedIndex (0));
    const auto first = paintPanel();
    parameter ("pedalAProfile").setValueNotifyingHost (normalisedIndex (19));
    const auto second = paintPanel();

    int whiteA = 0, differing = 0, accent = 0;
    for (int y = panel.getY(); y < panel.getBottom(); ++y)
        for (int x = panel.getX(); x < panel.getRight(); ++x)
        {
            const auto a = first.getPixelAt (x, y);
            if (a == juce::Colours::white) ++whiteA;
            if (a == accentColour()) ++accent;
            if (a != second.getPixelAt (x, y)) ++differing;
        }

    // These thresholds only require the white name, the accent chevron and a change between names
    // to be present somewhere in the panel.
    EXPECT_GT (whiteA, 100);   // the name in white
    EXPECT_GT (accent, 5);     // the chevron
    EXPECT_GT (differing, 100);
}
