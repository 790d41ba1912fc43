/*
 * Shared helpers for the editor tests. They pump the message loop so that timers and async updates
 * run, reach the editor's private members through a befriended inspector, and build a processor
 * and editor pair in a fixture, and they build synthetic mouse events. The fixture's teardown
 * follows the same order a wrapper uses: it tells the processor first and then destroys the
 * editor. Tests then drive the editor through the inspector and wait for asynchronous effects with
 * pumpMessages or pumpUntil.
 */
#pragma once

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace juce
{
// JUCE's own message pump step (Linux); lets a test run timers and async calls.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

using Editor = TolmeravinAudioProcessorEditor;

// Runs the message loop for about the given time.
inline void pumpMessages (int milliseconds)
{
    // Sets a deadline on the high-resolution millisecond counter. Each turn dispatches at most one
    // message, and it sleeps 1 ms when the call reports nothing dispatched, so an idle queue does
    // not spin a core.
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

// Runs the message loop until a condition holds (or a generous timeout, so a
// loaded machine doesn't make a test flaky). Returns the condition.
template <typename Condition>
bool pumpUntil (Condition done, int timeoutMilliseconds = 3000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;

    // The condition is tested before the deadline, so a condition that already holds returns
    // without pumping anything.
    while (! done() && juce::Time::getMillisecondCounterHiRes() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);

    // Evaluates the condition once more rather than returning true, so a timeout yields false and
    // the caller can assert on it.
    return done();
}

// Reaches the editor's private controls and state (the editor befriends it).
struct EditorInspector
{
    explicit EditorInspector (Editor& e) : editor (e) {}

    Editor& editor;

    // Builds a fresh name-to-component map on every call, keyed by the editor's member names. The
    // map is not cached, so it always points at the live editor's members.
    std::map<std::string, juce::Component*> controls() const
    {
        return { { "toneSlider", &editor.toneSlider },
                 { "midSlider", &editor.midSlider },
                 { "shapeSlider", &editor.shapeSlider },
                 { "inputSlider", &editor.inputSlider },
                 { "gateThresholdSlider", &editor.gateThresholdSlider },
                 { "tightSlider", &editor.tightSlider },
                 { "outputSlider", &editor.outputSlider },
                 { "pedalAMixSlider", &editor.pedalAMixSlider },
                 { "pedalAPreviousButton", &editor.pedalAPreviousButton },
                 { "pedalANextButton", &editor.pedalANextButton },
                 { "pedalBPreviousButton", &editor.pedalBPreviousButton },
                 { "pedalBNextButton", &editor.pedalBNextButton },
                 { "pedalAFootswitch", &editor.pedalAFootswitch },
                 { "pedalBFootswitch", &editor.pedalBFootswitch },
                 { "pedalALed", &editor.pedalALed },
                 { "pedalBLed", &editor.pedalBLed },
                 { "infoButton", &editor.infoButton },
                 { "pedalAProfileBox", &editor.pedalAProfileBox },
                 { "pedalBProfileBox", &editor.pedalBProfileBox },
                 { "aboutOverlay", &editor.aboutOverlay } };
    }

    // map::at throws std::out_of_range for an unknown name, so a misspelt control name fails the
    // test loudly.
    juce::Component& control (const std::string& name) const { return *controls().at (name); }

    // Casting a reference with dynamic_cast throws std::bad_cast when the named control is not of
    // the requested type; a null pointer never results.
    juce::Slider& slider (const std::string& name) const { return dynamic_cast<juce::Slider&> (control (name)); }
    juce::Button& button (const std::string& name) const { return dynamic_cast<juce::Button&> (control (name)); }
    Editor::ImageToggleButton& toggle (const std::string& name) const { return dynamic_cast<Editor::ImageToggleButton&> (control (name)); }
    juce::ComboBox& combo (const std::string& name) const { return dynamic_cast<juce::ComboBox&> (control (name)); }
    Editor::AboutOverlay& overlay() const { return editor.aboutOverlay; }

    // The order is relied on by index: 0 is the film-strip look, 1 the outline-knob look and 2 the
    // profile-combo look. The layout tests compare knobs against entries [0] and [1].
    const juce::LookAndFeel* lookAndFeels[3] = { &editor.filmStripLookAndFeel, &editor.outlineKnobLookAndFeel,
                                                 &editor.profileComboLookAndFeel };

    // Calls the editor's timer callback directly through its Timer base, which runs one tick at
    // once without waiting for the timer interval or pumping messages.
    void tick() { static_cast<juce::Timer&> (editor).timerCallback(); }
    void detachLookAndFeels() { editor.detachLookAndFeels(); }

    // Empties every asset the way a failed load would leave it.
    void dropAllAssets()
    {
        // Each asset is set to an empty image, a null typeface or empty button images. Drawing
        // code then has to take its fallback paths.
        editor.backgroundImage = {};
        editor.robotoTypeface = nullptr;
        editor.braindeadTypeface = nullptr;
        editor.filmStripLookAndFeel.setImage ({});
        for (auto* t : { &editor.pedalAFootswitch, &editor.pedalBFootswitch, &editor.pedalALed, &editor.pedalBLed })
            t->setImage ({});
        for (auto* b : { &editor.pedalAPreviousButton, &editor.pedalANextButton, &editor.pedalBPreviousButton,
                         &editor.pedalBNextButton, &editor.infoButton })
            Editor::setButtonImages (*b, {}, {}, {});
        editor.aboutOverlay.setContent ({}, nullptr);
    }

    juce::Typeface::Ptr roboto() const { return editor.robotoTypeface; }
    juce::Typeface::Ptr braindead() const { return editor.braindeadTypeface; }
    juce::Image image (const std::string& member) const
    {
        const std::map<std::string, const juce::Image*> images {
            { "backgroundImage", &editor.backgroundImage }, { "knobStripImage", &editor.knobStripImage },
            { "footswitchStripImage", &editor.footswitchStripImage }, { "ledStripImage", &editor.ledStripImage },
            { "leftArrowImage", &editor.leftArrowImage }, { "leftArrowOverImage", &editor.leftArrowOverImage },
            { "leftArrowDownImage", &editor.leftArrowDownImage }, { "rightArrowImage", &editor.rightArrowImage },
            { "rightArrowOverImage", &editor.rightArrowOverImage }, { "rightArrowDownImage", &editor.rightArrowDownImage },
            { "infoImage", &editor.infoImage }, { "infoDownImage", &editor.infoDownImage },
            { "aboutImage", &editor.aboutImage } };
        return *images.at (member);
    }
};

// A processor with its editor, deleted the way a plug-in wrapper deletes it.
class EditorFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<TolmeravinAudioProcessor>();
        // A new processor and editor are made for every test, so no state carries over between
        // tests.
        editor.reset (new Editor (*processor));
    }

    void TearDown() override { closeEditor(); }

    // Guarded by the null check, so a test may close the editor early and the later TearDown call
    // does nothing.
    void closeEditor()
    {
        if (editor != nullptr)
        {
            // The processor is told before the editor is destroyed, the same order a plug-in
            // wrapper uses.
            processor->editorBeingDeleted (editor.get());
            editor.reset();
        }
    }

    EditorInspector inspect() { return EditorInspector (*editor); }

    // Looks the parameter up by its ID in the processor's parameter tree and returns it by
    // reference.
    juce::RangedAudioParameter& parameter (const char* id) { return *processor->parameters.getParameter (id); }

    std::unique_ptr<TolmeravinAudioProcessor> processor;
    std::unique_ptr<Editor> editor;
};

// A mouse-down at a position of a component, delivered straight to it.
inline juce::MouseEvent mouseDownAt (juce::Component& target, juce::Point<int> position)
{
    // The position and the mouse-down position are the same point, and both times are "now". Left
    // button, pressure 1.0, one click, not dragged, with the target as both the event and
    // originator component.
    const auto p = position.toFloat();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f,
                             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                             juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY,
                             &target, &target, now, p, now, 1, false);
}
