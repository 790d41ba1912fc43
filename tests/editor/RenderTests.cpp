#include "EditorTestSupport.h"

#include <dlfcn.h>
#include <cstdlib>
#include <iostream>

namespace
{
// Renders land beside the test program, in the build tree, for people to look at.
juce::File renderFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                      .getParentDirectory().getChildFile ("editor-renders");
    folder.createDirectory();
    return folder;
}

void savePng (const juce::Image& image, const juce::String& name)
{
    const auto file = renderFolder().getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    std::cout << "[ render   ] " << file.getFullPathName() << std::endl;
}

// Some signal on the meters so that the renders show lit segments and readouts.
void showSomeSignal (TolmeravinAudioProcessor& processor, EditorInspector& access)
{
    auto& m = processor.meterValues;
    m.inputPeakL = -8.0f;  m.inputPeakR = -10.5f;  m.outputPeakL = -3.2f;  m.outputPeakR = -4.0f;
    m.inputRmsL = -18.0f;  m.inputRmsR = -20.0f;   m.outputRmsL = -12.0f;  m.outputRmsR = -13.0f;
    access.tick();
}
} // namespace

using EditorRenders = EditorFixture;

TEST_F (EditorRenders, SnapshotsAt1000By800And750By600)
{
    auto access = inspect();
    showSomeSignal (*processor, access);

    for (const auto size : { juce::Point<int> (1000, 800), juce::Point<int> (750, 600) })
    {
        editor->setSize (size.x, size.y);
        const auto name = juce::String (size.x) + "x" + juce::String (size.y);

        const auto picture = editor->createComponentSnapshot (editor->getLocalBounds());
        ASSERT_EQ (picture.getWidth(), size.x);
        ASSERT_EQ (picture.getHeight(), size.y);
        savePng (picture, "editor-" + name + ".png");

        access.button ("infoButton").triggerClick();
        pumpUntil ([&] { return access.overlay().isVisible(); });
        ASSERT_TRUE (access.overlay().isVisible());
        savePng (editor->createComponentSnapshot (editor->getLocalBounds()), "editor-about-" + name + ".png");
        access.overlay().setVisible (false);
        pumpMessages (150);   // let the info button come back up from its click
    }

    // A host-imposed size off the aspect ratio: letterboxed.
    editor->setSize (1300, 800);
    savePng (editor->createComponentSnapshot (editor->getLocalBounds()), "editor-1300x800.png");
}

//==============================================================================
namespace
{
// Without a JUCEApplication JUCE installs no X error handler, and Xlib's
// default one exits the process on harmless errors (no window manager under
// Xvfb). Install a forgiving one through the dynamically loaded libX11.
void installForgivingXErrorHandler()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);

    if (auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
        if (auto setHandler = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
            setHandler ([] (void*, void*) { return 0; });
}

// Sends a real mouse click through the window's peer, as the window system does.
void clickThroughPeer (juce::ComponentPeer& peer, juce::Point<int> position)
{
    const auto p = position.toFloat();
    const auto now = juce::Time::currentTimeMillis();
    const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
    peer.handleMouseEvent (mouse, p, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, now);
    peer.handleMouseEvent (mouse, p, juce::ModifierKeys(), juce::MouseInputSource::defaultPressure,
                           juce::MouseInputSource::defaultOrientation, now + 20);
}
} // namespace

// Needs an X server: run this suite under xvfb-run. Skipped without $DISPLAY.
TEST_F (EditorRenders, OpensInARealWindowAndTakesClicks)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display; run under xvfb-run";

    installForgivingXErrorHandler();

    auto access = inspect();
    showSomeSignal (*processor, access);

    editor->setTopLeftPosition (40, 40);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowIsResizable);
    editor->setVisible (true);
    pumpMessages (400);

    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);
    EXPECT_TRUE (editor->isShowing());

    // Click the info button in the real window, then click the overlay away.
    clickThroughPeer (*peer, access.control ("infoButton").getBounds().getCentre());
    pumpUntil ([&] { return access.overlay().isVisible(); });
    EXPECT_TRUE (access.overlay().isVisible());
    savePng (editor->createComponentSnapshot (editor->getLocalBounds()), "window-about-1000x800.png");

    clickThroughPeer (*peer, { 60, 60 });
    pumpUntil ([&] { return ! access.overlay().isVisible(); });
    EXPECT_FALSE (access.overlay().isVisible());

    // An arrow click in the window steps the profile.
    const auto before = editor->getProfileIndex ("pedalBProfile");
    clickThroughPeer (*peer, access.control ("pedalBNextButton").getBounds().getCentre());
    pumpUntil ([&] { return editor->getProfileIndex ("pedalBProfile") != before; });
    EXPECT_EQ (editor->getProfileIndex ("pedalBProfile"), (before + 1) % 20);

    // The window follows a resize, and a screenshot of the real X window is kept
    // when ImageMagick's import is there.
    editor->setSize (750, 600);
    pumpMessages (300);
    EXPECT_EQ (access.control ("toneSlider").getBounds(), juce::Rectangle<int> (277, 50, 42, 42));

    if (juce::File ("/usr/bin/import").existsAsFile())
    {
        const auto shot = renderFolder().getChildFile ("window-750x600.png");
        shot.deleteFile();
        juce::ChildProcess import;
        const auto windowId = juce::String ((juce::pointer_sized_uint) peer->getNativeHandle());
        if (import.start (juce::StringArray { "/usr/bin/import", "-window", windowId, shot.getFullPathName() }))
        {
            import.waitForProcessToFinish (10000);
            if (shot.existsAsFile())
                std::cout << "[ render   ] " << shot.getFullPathName() << std::endl;
        }
    }

    editor->removeFromDesktop();
}
