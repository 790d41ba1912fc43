/*
 * Checks the editor's look-and-feel classes by drawing them into off-screen images and reading
 * pixels back. Two helpers build test artwork. One is a numbered vertical strip in which each
 * frame's colour encodes its own index, so frameAt can tell which frame landed at a point. The
 * other is a strip split into a red half and a blue half. The film-strip knob, image toggle and
 * outline knob are each driven directly through their draw or paint paths. The combo look-and-feel
 * is checked through its popup sizing and font queries, and the fixture's popup colours are read
 * back through findColour.
 */
#include "EditorTestSupport.h"

#include <cmath>

namespace
{
// A vertical strip whose frame f is filled with the colour (f, 255 - f, 7).
juce::Image numberedVerticalStrip (int width, int frameHeight, int frames, int extraRows = 0)
{
    // The final true clears the image, so any pixel nothing is drawn on stays fully transparent.
    // The height adds extraRows below the whole frames.
    juce::Image strip (juce::Image::ARGB, width, frameHeight * frames + extraRows, true);
    juce::Graphics g (strip);

    for (int f = 0; f < frames; ++f)
    {
        // Red is f and green is 255 - f, so red plus green is always 255 and the red channel alone
        // gives back the index. This only holds for f up to 255, and the tests use at most 101
        // frames.
        g.setColour (juce::Colour ((juce::uint8) f, (juce::uint8) (255 - f), (juce::uint8) 7));
        g.fillRect (0, f * frameHeight, width, frameHeight);
    }

    // The leftover rows are filled magenta. If any of them shows up in a render, it fails
    // frameAt's signature check.
    g.setColour (juce::Colours::magenta);
    g.fillRect (0, frameHeight * frames, width, extraRows);
    return strip;
}

// Which frame of a numbered strip landed at the centre of a rendered area.
int frameAt (const juce::Image& page, int x, int y)
{
    const auto c = page.getPixelAt (x, y);
    // Any pixel without the strip signature gives -1. Transparent (0,0,0) fails because red plus
    // green is 0. Magenta (255,0,255) passes the sum test but fails because blue is 255, not 7.
    return c.getRed() + c.getGreen() == 255 && c.getBlue() == 7 ? (int) c.getRed() : -1;
}

juce::Image twoColourStrip (int width, int height, bool horizontal)
{
    juce::Image strip (juce::Image::ARGB, width, height, true);
    juce::Graphics g (strip);
    g.setColour (juce::Colours::red);
    // A horizontal strip splits left and right, and a vertical one splits top and bottom, with red
    // always first. The second half takes the remainder, so an odd 71 splits as 35 and 36.
    g.fillRect (horizontal ? juce::Rectangle<int> (0, 0, width / 2, height) : juce::Rectangle<int> (0, 0, width, height / 2));
    g.setColour (juce::Colours::blue);
    g.fillRect (horizontal ? juce::Rectangle<int> (width / 2, 0, width - width / 2, height)
                           : juce::Rectangle<int> (0, height / 2, width, height - height / 2));
    return strip;
}
} // namespace

TEST (FilmStripKnob, SliderPositionSelectsTheNearestOf101Frames)
{
    Editor::FilmStripLookAndFeel lookAndFeel;
    // Before any image is set, the look-and-feel reports a single frame.
    EXPECT_EQ (lookAndFeel.getNumFrames(), 1);
    lookAndFeel.setImage (numberedVerticalStrip (8, 4, 101));
    EXPECT_EQ (lookAndFeel.getNumFrames(), 101);

    juce::Slider slider;
    // The expected frames are the nearest of 0..100. For example, 0.004 * 100 = 0.4 gives frame 0
    // and 0.006 * 100 = 0.6 gives frame 1. Positions below 0 or above 1 land on the first or last
    // frame.
    const std::pair<float, int> cases[] = { { 0.0f, 0 }, { 0.004f, 0 }, { 0.006f, 1 }, { 0.5f, 50 },
                                            { 0.995f, 100 }, { 1.0f, 100 }, { -0.5f, 0 }, { 1.7f, 100 } };

    for (const auto& [position, frame] : cases)
    {
        // The knob is drawn at (4,4) with size 32, so its centre is (20,20) and (2,2) lies outside
        // it.
        juce::Image page (juce::Image::ARGB, 40, 40, true);
        {
            juce::Graphics g (page);
            lookAndFeel.drawRotarySlider (g, 4, 4, 32, 32, position, 0.0f, 1.0f, slider);
        }
        EXPECT_EQ (frameAt (page, 20, 20), frame) << position;
        EXPECT_EQ (page.getPixelAt (2, 2).getAlpha(), 0);   // nothing outside the knob's area
    }
}

TEST (FilmStripKnob, LeftoverRowsAtTheBottomOfTheStripNeverShow)
{
    Editor::FilmStripLookAndFeel lookAndFeel;
    // 101 frames of 4 rows are followed by 50 magenta rows.
    lookAndFeel.setImage (numberedVerticalStrip (8, 4, 101, 50)); // 454 rows: 4 per frame, 50 left over
    juce::Slider slider;

    juce::Image page (juce::Image::ARGB, 32, 32, true);
    {
        juce::Graphics g (page);
        lookAndFeel.drawRotarySlider (g, 0, 0, 32, 32, 1.0f, 0.0f, 1.0f, slider);
    }

    // Frame height 454 / 101 = 4: the last frame is rows 400..403, no magenta.
    EXPECT_EQ (frameAt (page, 16, 16), 100);
    // Row 31 is the bottom of the 32-pixel knob, and it still shows frame 100. The last frame is
    // stretched over the whole area, and the magenta rows are never sampled.
    EXPECT_EQ (frameAt (page, 16, 31), 100);
}

TEST (FilmStripKnob, WithoutAnImageItDrawsAnAccentEllipse)
{
    // No image is set, so the fallback drawing is used.
    Editor::FilmStripLookAndFeel lookAndFeel;
    juce::Slider slider;
    juce::Image page (juce::Image::ARGB, 40, 40, true);
    {
        juce::Graphics g (page);
        lookAndFeel.drawRotarySlider (g, 0, 0, 40, 40, 0.5f, 0.0f, 1.0f, slider);
    }

    // accentColour() comes from the test support header. The centre of the fallback ellipse must
    // match it exactly.
    EXPECT_EQ (page.getPixelAt (20, 20), accentColour());
    EXPECT_EQ (page.getPixelAt (1, 1).getAlpha(), 0);
}

TEST (ImageToggle, FrameFollowsToggleAndPressForBothStripOrientations)
{
    struct Case { bool toggled, down; juce::Colour expected; };
    // Only the released, unpressed state shows the first (red) frame. Pressing, toggling or both
    // show the second (blue) frame.
    const Case cases[] = { { false, false, juce::Colours::red }, { false, true, juce::Colours::blue },
                           { true, false, juce::Colours::blue }, { true, true, juce::Colours::blue } };

    for (const bool horizontal : { true, false })
    {
        Editor::ImageToggleButton button;
        EXPECT_EQ (button.getNumFrames(), 1);
        // Each strip holds two 66-pixel frames, side by side (132x71) or stacked (71x132). The
        // 66x71 button is sampled at its centre, (33,35).
        button.setImage (horizontal ? twoColourStrip (132, 71, true) : twoColourStrip (71, 132, false));
        EXPECT_EQ (button.getNumFrames(), 2);
        button.setBounds (0, 0, 66, 71);

        for (const auto& c : cases)
        {
            button.setToggleState (c.toggled, juce::dontSendNotification);
            // setState forces the pressed look without sending a real mouse event.
            button.setState (c.down ? juce::Button::buttonDown : juce::Button::buttonNormal);
            const auto picture = button.createComponentSnapshot (button.getLocalBounds());
            EXPECT_EQ (picture.getPixelAt (33, 35), c.expected) << horizontal << c.toggled << c.down;
        }
    }

    // The source rectangles themselves.
    const auto wide = juce::Image (juce::Image::ARGB, 132, 71, true);
    // Two frames across a 132-wide image give source rectangles 66 pixels wide. The third argument
    // selects the second frame.
    EXPECT_EQ (Editor::ImageToggleButton::frameSourceFor (wide, 2, false, false), juce::Rectangle<int> (0, 0, 66, 71));
    EXPECT_EQ (Editor::ImageToggleButton::frameSourceFor (wide, 2, true, false), juce::Rectangle<int> (66, 0, 66, 71));
    const auto tall = juce::Image (juce::Image::ARGB, 71, 132, true);
    // A tall image is cut by rows instead, so the second frame starts at y = 66.
    EXPECT_EQ (Editor::ImageToggleButton::frameSourceFor (tall, 2, true, false), juce::Rectangle<int> (0, 66, 71, 66));
    const auto square = juce::Image (juce::Image::ARGB, 40, 40, true);
    // A square image is cut across its width, like a wide one, so each of its two frames is 20
    // pixels wide.
    EXPECT_EQ (Editor::ImageToggleButton::frameSourceFor (square, 2, true, false), juce::Rectangle<int> (20, 0, 20, 40));
}

TEST (OutlineKnob, GeometryOfDiscArcsRingAndPointerIn56By56)
{
    Editor::OutlineKnobLookAndFeel lookAndFeel;
    juce::Slider slider;
    const auto pi = juce::MathConstants<float>::pi;
    // The sweep is 1.5 pi, from 1.25 pi to 2.75 pi. Position 0.5 gives 1.25 pi + 0.75 pi = 2 pi,
    // which in JUCE's clockwise-from-twelve convention is straight up.
    const auto start = pi * 1.25f, end = pi * 2.75f;

    auto render = [&] (int width, int height, float position)
    {
        juce::Image page (juce::Image::ARGB, width, height, true);
        juce::Graphics g (page);
        // The page is filled white first, so untouched pixels compare equal to
        // juce::Colours::white.
        g.fillAll (juce::Colours::white);
        lookAndFeel.drawRotarySlider (g, 0, 0, width, height, position, start, end, slider);
        return page;
    };

    // Each channel may be up to 12 away from 0xd9, 0x82 and 0x8b, which allows for anti-aliased
    // edges.
    const auto isAccentLike = [] (juce::Colour c) { return std::abs (c.getRed() - 0xd9) < 12 && std::abs (c.getGreen() - 0x82) < 12
                                                            && std::abs (c.getBlue() - 0x8b) < 12; };
    // Track pixels are neutral grey: red equals green and lies near 0xa6.
    const auto isTrackLike = [] (juce::Colour c) { return std::abs (c.getRed() - 0xa6) < 12 && c.getRed() == c.getGreen(); };

    // Half-way the pointer points straight up (angle 2 pi). r = 56 * 0.43 = 24.08.
    const auto half = render (56, 56, 0.5f);
    // (28,18) is 10 pixels straight above the centre.
    EXPECT_TRUE (isAccentLike (half.getPixelAt (28, 28 - 10))) << half.getPixelAt (28, 18).toDisplayString (true); // pointer, 4.3..15.7 out
    EXPECT_TRUE (isAccentLike (half.getPixelAt (28, 28 - 24))) << half.getPixelAt (28, 4).toDisplayString (true);  // value arc at r
    EXPECT_EQ (half.getPixelAt (28, 28 - 20), juce::Colours::white);   // between disc (17.6) and arc (22.5)
    // (36,36) is about 11.3 pixels from the centre. That is inside the 17.6 disc and away from the
    // upward pointer.
    EXPECT_LT (half.getPixelAt (28 + 8, 28 + 8).getRed(), 0x80);        // the dark disc
    // The pixel 3 below the centre must match the disc colour, so the pointer adds nothing there.
    EXPECT_EQ (half.getPixelAt (28, 28 + 3).getRed(), half.getPixelAt (28 + 8, 28 + 8).getRed()); // pointer starts 4.3 out

    // At zero the arc at the top is the grey track, and the pointer sits at lower left.
    const auto zero = render (56, 56, 0.0f);
    EXPECT_TRUE (isTrackLike (zero.getPixelAt (28, 28 - 24))) << zero.getPixelAt (28, 4).toDisplayString (true);
    // At position 0 the angle is 1.25 pi, which is down and to the left. (20,35) sits 8 left of
    // and 7 below the centre.
    EXPECT_TRUE (isAccentLike (zero.getPixelAt (20, 35))) << zero.getPixelAt (20, 35).toDisplayString (true); // centre (20.5, 35.5) lies on the pointer

    // Wider than high: the radius follows the height and the knob is centred.
    const auto wide = render (120, 56, 0.5f);
    // With a width of 120 the centre moves to x = 60, while the radius still comes from the height
    // of 56.
    EXPECT_TRUE (isAccentLike (wide.getPixelAt (60, 28 - 10)));
    // 30 pixels from the centre is past the 24.08 radius, so the pixel stays white.
    EXPECT_EQ (wide.getPixelAt (60 - 30, 28), juce::Colours::white);
}

TEST (ProfileComboLook, PopupItemsAreAtLeast96WideAnd18High)
{
    Editor::ProfileComboLookAndFeel lookAndFeel;
    int width = 0, height = 0;

    // A short text is raised to the minimums of 96 wide and 18 high.
    lookAndFeel.getIdealPopupMenuItemSize ("CHNK", false, 0, width, height);
    EXPECT_EQ (width, 96);
    EXPECT_EQ (height, 18);

    lookAndFeel.getIdealPopupMenuItemSize ({}, true, 0, width, height);
    EXPECT_EQ (width, 96);
    EXPECT_EQ (height, 4);

    lookAndFeel.getIdealPopupMenuItemSize ({}, true, 30, width, height);
    EXPECT_EQ (height, 4);

    // A long text: text width rounded up plus twice round (13 * 1.3) = 17.
    const juce::String longText ("A rather long profile description for the list");
    // The expected width is worked out independently: the text width at 13 pt rounded up, plus 2 *
    // round(13 * 1.3) = 2 * 17 = 34.
    const auto textWidth = (int) std::ceil (juce::Font (13.0f).getStringWidthFloat (longText));
    // This guard makes sure the long text really exceeds the 96 minimum. Otherwise the next check
    // would not test the text-based width.
    ASSERT_GT (textWidth + 34, 96);
    lookAndFeel.getIdealPopupMenuItemSize (longText, false, 0, width, height);
    EXPECT_EQ (width, textWidth + 34);
    EXPECT_EQ (height, 18);

    EXPECT_FLOAT_EQ (lookAndFeel.getPopupMenuFont().getHeight(), 13.0f);
    juce::ComboBox box;
    EXPECT_FLOAT_EQ (lookAndFeel.getComboBoxFont (box).getHeight(), 1.0f);
    EXPECT_FALSE (lookAndFeel.shouldPopupMenuScaleWithTargetComponent (juce::PopupMenu::Options()));
}

using EditorLookAndFeels = EditorFixture;

TEST_F (EditorLookAndFeels, PopupListIsWhiteWithBlueHighlight)
{
    // The list is its own window and reads its colours from the look-and-feel.
    const auto& lookAndFeel = *inspect().lookAndFeels[2];
    // Index 2 is the look-and-feel that the profile combo boxes use, as ProfileSelectorTests
    // checks. Their popup lists take these colours.
    EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::backgroundColourId).getARGB(), 0xffffffffu);
    EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::textColourId).getARGB(), 0xff000000u);
    EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::highlightedBackgroundColourId).getARGB(), 0xff0078d7u);
    EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::highlightedTextColourId).getARGB(), 0xffffffffu);
}
