/*
 * Tests the editor's about overlay. The info button must raise it above every control, and any
 * click must hide it, opening a link only when the click lands in that link's area. Link click
 * areas must match the rows their lines are drawn on at many window sizes, and the credit text and
 * dimmed painting must hold. Clicks are given in design coordinates and mapped through designRect,
 * so one table serves every editor size. The fixture swaps the overlay's link opener for a
 * recorder, so tests compare requested URLs without opening anything.
 */
#include "EditorTestSupport.h"

namespace
{
// Design centre of a rectangle, mapped by the overlay.
juce::Point<int> designPoint (Editor::AboutOverlay& overlay, float x, float y)
{
    // Maps a one-unit design rectangle at (x, y) and returns its top-left pixel, so the point
    // follows the overlay's scaling at the current editor size.
    return overlay.designRect (x, y, x + 1.0f, y + 1.0f).getPosition();
}

// The credit line each link lies on.
constexpr int linkLines[Editor::AboutOverlay::numLinks] = { 2, 3, 6, 9 };
} // namespace

class AboutOverlayClicks : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        // Each click records its full URL string in `opened` instead of opening it, so a test can
        // check exactly which URLs were requested.
        inspect().overlay().openLink = [this] (const juce::URL& url) { opened.add (url.toString (true)); };
    }

    void showOverlay()
    {
        // Goes through the real button, then pumps until the overlay reports visible; a failed
        // ASSERT here returns only from this helper, not from the calling test.
        inspect().button ("infoButton").triggerClick();
        ASSERT_TRUE (pumpUntil ([this] { return inspect().overlay().isVisible(); }));
    }

    juce::StringArray opened;
};

TEST_F (AboutOverlayClicks, InfoButtonShowsTheOverlayInFrontOfEveryControl)
{
    auto access = inspect();
    showOverlay();

    auto& overlay = access.overlay();
    for (const auto& [name, component] : access.controls())
    {
        if (component != &overlay)
        {
            // A lower child index means the control sits behind the overlay in z-order.
            EXPECT_LT (editor->getIndexOfChildComponent (component), editor->getIndexOfChildComponent (&overlay)) << name;
        }
    }

    // While shown it takes every click: the info button underneath can't be reached.
    editor->setVisible (true);
    const auto infoCentre = access.control ("infoButton").getBounds().getCentre();
    // Hit-testing at the info button's centre must find the overlay, so the button underneath
    // receives no clicks.
    EXPECT_EQ (editor->getComponentAt (infoCentre), &overlay);
}

TEST_F (AboutOverlayClicks, CloseMarkLinksAndElsewhereAtTwoSizes)
{
    struct Click { const char* what; float x, y; const char* opens; };
    const Click clicks[] = {
        { "close mark", 786.0f, 307.0f, nullptr },
        { "link 1", 300.0f, 362.0f, "https://ferrowyn.example.com" },
        { "link 2", 210.0f, 372.0f, "https://social.example.com/ferrowynsound" },
        { "link 3", 490.0f, 440.0f, "mailto:contact@ferrowyn.example.com" },
        { "link 4", 350.0f, 495.0f, "https://quill-art.example.com" },
        { "line 2 right of its link", 600.0f, 362.0f, nullptr },
        { "plain credit line", 300.0f, 330.0f, nullptr },
        { "panel corner", 180.0f, 630.0f, nullptr },
        { "outside the panel", 50.0f, 50.0f, nullptr },
    };

    // 750 x 600 is 1000 x 800 scaled by 0.75, and 1300 x 800 has a different aspect, so mapping is
    // checked with scaling and with side bands.
    for (const auto size : { juce::Point<int> (1000, 800), juce::Point<int> (750, 600), juce::Point<int> (1300, 800) })
    {
        editor->setSize (size.x, size.y);

        for (const auto& click : clicks)
        {
            SCOPED_TRACE (juce::String (click.what) + " at " + size.toString());
            // Every click hides the overlay, so it is reopened and the record cleared before each
            // one; each click is then judged alone.
            showOverlay();
            opened.clear();

            auto& overlay = inspect().overlay();
            // mouseDown is called directly with an event at the mapped point, bypassing
            // hit-testing.
            overlay.mouseDown (mouseDownAt (overlay, designPoint (overlay, click.x, click.y)));

            EXPECT_FALSE (overlay.isVisible());

            if (click.opens == nullptr)
            {
                EXPECT_TRUE (opened.isEmpty());
            }
            else
            {
                EXPECT_EQ (opened, juce::StringArray (click.opens));
            }
        }
    }
}

TEST_F (AboutOverlayClicks, EachLinkIsClickableWhereverItsLineIsDrawn)
{
    // At 750 x 600 a line pitch of 13.5 px used to be rounded to 14 and
    // accumulated, so line 9 was drawn 4 px below its click area.
    const juce::Point<int> sizes[] = { { 750, 600 }, { 1000, 800 }, { 875, 700 }, { 1111, 889 },
                                       { 1234, 987 }, { 1999, 1599 }, { 1300, 800 }, { 800, 700 } };
    auto& overlay = inspect().overlay();

    for (const auto size : sizes)
    {
        editor->setSize (size.x, size.y);

        for (int link = 0; link < Editor::AboutOverlay::numLinks; ++link)
        {
            // Click area and drawn line must share top, bottom and left edge exactly, including at
            // sizes such as 1111 x 889 whose scale is not a round fraction.
            const auto line = overlay.getLineBounds (linkLines[link]);
            const auto target = overlay.getLinkBounds (link);
            EXPECT_EQ (target.getY(), line.getY()) << size.toString() << " link " << link;
            EXPECT_EQ (target.getBottom(), line.getBottom()) << size.toString() << " link " << link;
            EXPECT_EQ (target.getX(), line.getX());
        }
    }
}

TEST_F (AboutOverlayClicks, DrawnLinkTextLiesInsideItsClickAreaAt750By600)
{
    auto access = inspect();
    auto& overlay = access.overlay();
    overlay.setContent ({}, access.roboto());  // plain panel, so only text is reddish
    editor->setSize (750, 600);
    overlay.setVisible (true);

    const auto picture = overlay.createComponentSnapshot (overlay.getLocalBounds());
    // Accent ink is red above 90 and more than 30 over green; (200, 120, 80) counts, (200, 180,
    // 80) does not.
    const auto isAccentInk = [] (juce::Colour c) { return c.getRed() > 90 && c.getRed() > c.getGreen() + 30; };

    // Every accent pixel of the credit block must lie in the rows of a link's
    // click area, and every link must show some ink.
    const auto block = overlay.designRect (206.0f, 317.0f, 700.0f, 587.0f);
    int inkPerLink[Editor::AboutOverlay::numLinks] = {};
    int strayInk = 0;

    for (int y = block.getY(); y < block.getBottom(); ++y)
    {
        for (int x = block.getX(); x < block.getRight(); ++x)
        {
            if (! isAccentInk (picture.getPixelAt (x, y)))
                continue;

            bool inside = false;
            for (int link = 0; link < Editor::AboutOverlay::numLinks; ++link)
            {
                const auto target = overlay.getLinkBounds (link);
                // Only rows are compared, not columns, and a pixel in overlapping row ranges
                // counts for each link; it is stray only when outside all of them.
                if (y >= target.getY() && y < target.getBottom())
                {
                    ++inkPerLink[link];
                    inside = true;
                }
            }

            if (! inside)
                ++strayInk;
        }
    }

    EXPECT_EQ (strayInk, 0);
    // More than 50 accent pixels per link shows that every link really drew text in its own rows.
    for (int link = 0; link < Editor::AboutOverlay::numLinks; ++link)
        EXPECT_GT (inkPerLink[link], 50) << link;
}

TEST (AboutOverlayContent, CreditLinesAndColourRule)
{
    const auto lines = Editor::AboutOverlay::getCreditLines();
    ASSERT_EQ (lines.size(), 15);
    EXPECT_EQ (lines[0], "VELTRAMOND");
    EXPECT_EQ (lines[1], "By Ferrowyn Sound");
    EXPECT_EQ (lines[5], "Development and GUI");
    EXPECT_TRUE (lines[7].startsWith ("Developed by "));
    EXPECT_TRUE (lines[8].startsWith ("Artwork by "));

    for (const int empty : { 4, 11, 12, 14 })
        EXPECT_TRUE (lines[empty].isEmpty()) << empty;

    // A line counts as a link when it contains "http" in any case or an '@'.
    const auto isLink = [] (const juce::String& s) { return s.containsIgnoreCase ("http") || s.containsChar ('@'); };
    for (const int link : { 2, 3, 6, 9 })
        EXPECT_TRUE (isLink (lines[link])) << link;
    for (const int plain : { 0, 1, 5, 7, 8, 10, 13 })
        EXPECT_FALSE (isLink (lines[plain])) << plain;

    // Every address is fictional, under the reserved example domain.
    for (int i = 0; i < Editor::AboutOverlay::numLinks; ++i)
        EXPECT_TRUE (Editor::AboutOverlay::getLinkTarget (i).toString (true).contains ("example.com")) << i;
    EXPECT_TRUE (Editor::AboutOverlay::getLinkTarget (2).toString (true).startsWith ("mailto:"));
}

TEST (AboutOverlayContent, PaintsWithoutImageOrTypefaceAndCoversLetterboxBands)
{
    Editor::AboutOverlay overlay;
    // No image and a null typeface must still paint without failing.
    overlay.setContent ({}, nullptr);
    overlay.setBounds (0, 0, 1300, 800);

    const auto picture = overlay.createComponentSnapshot (overlay.getLocalBounds());
    // Dimmed everywhere, the band outside the canvas too, and darker on the panel.
    EXPECT_EQ (picture.getPixelAt (10, 10).getAlpha(), 0xb2);
    const auto panel = overlay.designRect (176.0f, 282.0f, 811.0f, 640.0f);
    // At 1300 x 800 the panel's design x of 176 is shifted by a 150 px band with no scaling, so
    // pixel (10, 10) lies in that band and checks the dimming outside the canvas.
    EXPECT_EQ (panel.getX(), 150 + 176);
    // A point just inside the panel's bottom-left corner must be more opaque than the general dim.
    EXPECT_GT (picture.getPixelAt (panel.getX() + 5, panel.getBottom() - 5).getAlpha(), 0xb2);
}
