#include "EditorTestSupport.h"

#include <atomic>
#include <thread>

namespace
{
// Feeds the processor noise blocks on its own thread, as a host's audio thread does.
class AudioThread
{
public:
    explicit AudioThread (TolmeravinAudioProcessor& p) : processor (p)
    {
        processor.setPlayConfigDetails (2, 2, 48000.0, 256);
        processor.prepareToPlay (48000.0, 256);
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread()
    {
        running = false;
        thread.join();
        processor.releaseResources();
    }

    int blocksProcessed() const { return blocks.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::Random random (7);

        while (running)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (ch, i, random.nextFloat() * 0.5f - 0.25f);

            processor.processBlock (buffer, midi);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    }

    TolmeravinAudioProcessor& processor;
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread thread;
};

void deleteAsTheWrapperDoes (TolmeravinAudioProcessor& processor, juce::AudioProcessorEditor* editor)
{
    processor.editorBeingDeleted (editor);
    delete editor;
}
} // namespace

TEST (EditorLifetime, OpensAndCloses100TimesWhileAudioRuns)
{
    TolmeravinAudioProcessor processor;
    AudioThread audio (processor);

    for (int round = 0; round < 100; ++round)
    {
        auto* editor = processor.createEditorIfNeeded();
        ASSERT_NE (dynamic_cast<Editor*> (editor), nullptr);

        // Let the meter timer run now and then, and resize some of the time.
        pumpMessages (round % 10 == 0 ? 60 : 2);

        if (round % 7 == 0)
            editor->setSize (750 + round * 5, 600 + round * 4);

        if (round % 25 == 0)
        {
            EXPECT_TRUE (editor->createComponentSnapshot (editor->getLocalBounds()).isValid());
        }

        deleteAsTheWrapperDoes (processor, editor);
        EXPECT_EQ (processor.getActiveEditor(), nullptr);
    }

    pumpMessages (100);   // anything still queued for a deleted editor would run here
    EXPECT_GT (audio.blocksProcessed(), 0);
}

TEST (EditorLifetime, NoTimerCallbackRunsAfterTheEditorIsGone)
{
    TolmeravinAudioProcessor processor;
    auto* editor = new Editor (processor);

    // While open, the timer takes the peaks every 41 ms.
    processor.meterValues.inputPeakL = -3.0f;
    pumpUntil ([&] { return processor.meterValues.inputPeakL.load() == -60.0f; });
    pumpMessages (150);
    EXPECT_FLOAT_EQ (processor.meterValues.inputPeakL.load(), -60.0f);
    EXPECT_LE (editor->getHeldPeakDb (0), -3.0f);   // caught, then falling
    EXPECT_GT (editor->getHeldPeakDb (0), -60.0f);

    deleteAsTheWrapperDoes (processor, editor);

    processor.meterValues.inputPeakL = -3.0f;
    pumpMessages (200);
    EXPECT_FLOAT_EQ (processor.meterValues.inputPeakL.load(), -3.0f);
}

TEST (EditorLifetime, DeletingThroughTheTimerBaseRunsTheWholeDestructor)
{
    TolmeravinAudioProcessor processor;
    auto* editor = new Editor (processor);
    juce::Timer* asTimer = editor;

    processor.editorBeingDeleted (editor);
    delete asTimer;   // the leak detector would report a partly destroyed editor

    processor.meterValues.outputPeakR = -1.0f;
    pumpMessages (100);
    EXPECT_FLOAT_EQ (processor.meterValues.outputPeakR.load(), -1.0f);
}

using EditorLookAndFeelLifetime = EditorFixture;

TEST_F (EditorLookAndFeelLifetime, NoControlStillUsesAnEditorLookAndFeelAfterTeardown)
{
    auto access = inspect();

    const auto usesEditorLook = [&access] (juce::Component& c)
    {
        for (const auto* lookAndFeel : access.lookAndFeels)
            if (&c.getLookAndFeel() == lookAndFeel)
                return true;
        return false;
    };

    std::function<int (juce::Component&)> countUsers = [&] (juce::Component& parent)
    {
        int users = 0;
        for (auto* child : parent.getChildren())
            users += (usesEditorLook (*child) ? 1 : 0) + countUsers (*child);
        return users;
    };

    // Before: the eight knobs and the two boxes (and the boxes' own children).
    EXPECT_GE (countUsers (*editor), 10);

    access.detachLookAndFeels();   // the destructor's step before members go
    EXPECT_EQ (countUsers (*editor), 0);
}
