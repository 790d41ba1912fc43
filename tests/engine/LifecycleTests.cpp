/*
 * Exercises the processor's lifecycle through its public answers: fixed plugin properties and bus
 * layout, the model-loader thread started by the constructor, prepareToPlay and releaseResources
 * each advancing the loader target's generation, and the clamping of unusable host rates and block
 * sizes. Each test builds its own processor and inspects it only through the shared support
 * helpers (modelA, modelB, processSine, setPlain), reading models at indices 0 and 1 for each
 * pedal. The checks read the models straight after prepareToPlay returns, so the tests expect them
 * to be in place by then. Destruction timing and the editor and factory entry points close the
 * file.
 */
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>

using namespace processortest;

namespace
{
// The processor should report twice the resampler's latency at the given rate; tests compare
// against this rather than a fixed number because the figure changes with the rate.
int expectedLatency (double rate)
{
    return 2 * ResamplingNAM::Resampler::getLatencySamples (rate);
}

// True only when both the A and B accessors return a model at index 0 and at index 1; used to
// check that preparing builds all four and that releasing keeps them.
bool allModelsPresent (const TolmeravinAudioProcessor& p)
{
    return modelA (p, 0) != nullptr && modelA (p, 1) != nullptr && modelB (p, 0) != nullptr && modelB (p, 1) != nullptr;
}
} // namespace

TEST (ProcessorLifecycle, FixedAnswers)
{
    TolmeravinAudioProcessor processor;

    EXPECT_EQ (processor.getName(), "VELTRAMOND");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);

    // Program 0 has a name: VST3 hosts reject a program list with an empty one.
    EXPECT_FALSE (processor.getProgramName (0).isEmpty());
    // An index past the single program gives an empty name rather than failing.
    EXPECT_TRUE (processor.getProgramName (5).isEmpty());

    // Selecting an out-of-range program and renaming are both expected to be ignored: the current
    // program stays 0 and its name stays non-empty.
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "Other");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_FALSE (processor.getProgramName (0).isEmpty());

    // One stereo bus each way, active from the start.
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (processor.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (processor.getBus (true, 0)->isEnabledByDefault());
    EXPECT_TRUE (processor.getBus (false, 0)->isEnabledByDefault());
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    // Latency is 0 until prepareToPlay sets it to expectedLatency for the rate, as the next tests
    // check.
    EXPECT_EQ (processor.getLatencySamples(), 0);
}

TEST (ProcessorLifecycle, ConstructionStartsTheLoaderAndBuildsNothing)
{
    TolmeravinAudioProcessor processor;

    EXPECT_TRUE (processor.isThreadRunning());
    EXPECT_EQ (processor.getThreadName(), "Veltramond A2 model loader");
    EXPECT_FALSE (processor.prepared.load());
    // Generation 0 and profile -1 mark a loader target that has not yet been asked to build
    // anything; rate and block start at 44100 Hz and 512.
    EXPECT_EQ (processor.loaderTarget().generation, 0);
    EXPECT_EQ (processor.requestedProfileA.load(), -1);
    EXPECT_EQ (processor.loadedProfileA.load(), -1);
    EXPECT_EQ (processor.loaderTarget().sampleRate, 44100.0);
    EXPECT_EQ (processor.loaderTarget().blockSize, 512);
    EXPECT_EQ (modelA (processor, 0), nullptr);
    EXPECT_EQ (modelB (processor, 1), nullptr);

    // Before any prepareToPlay, a block passes dry and finite.
    EXPECT_TRUE (processSine (processor, 2, 512, 44100.0));
}

TEST (ProcessorLifecycle, PrepareBuildsBothPedalsAndReportsLatency)
{
    TolmeravinAudioProcessor processor;

    // expectedBlock is the size the loader target should hold after clamping: a block of 0 becomes
    // 1, while sizes from 1 up to 8192 pass through unchanged.
    const struct { double rate; int block; int expectedBlock; } cases[] = {
        { 44100.0, 512, 512 }, { 48000.0, 0, 1 }, { 96000.0, 1, 1 }, { 48000.0, 4096, 4096 }, { 44100.0, 8192, 8192 },
    };

    // Each prepareToPlay and each releaseResources adds one to the generation, so this counter is
    // advanced after both calls to stay in step.
    int generation = processor.loaderTarget().generation;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, block " + juce::String (c.block));

        processor.prepareToPlay (c.rate, c.block);
        ++generation;

        EXPECT_TRUE (processor.prepared.load());
        EXPECT_EQ (processor.loaderTarget().generation, generation);
        EXPECT_EQ (processor.loaderTarget().sampleRate, c.rate);
        EXPECT_EQ (processor.loaderTarget().blockSize, c.expectedBlock);
        EXPECT_EQ (processor.getLatencySamples(), expectedLatency (c.rate));
        // With no parameter changed, pedal A ends on profile 16 and pedal B on profile 3, and the
        // requested profile for A matches the loaded one.
        EXPECT_EQ (processor.loadedProfileA.load(), 16);
        EXPECT_EQ (processor.loadedProfileB.load(), 3);
        EXPECT_EQ (processor.requestedProfileA.load(), 16);
        EXPECT_TRUE (allModelsPresent (processor));

        // Blocks up to and beyond the prepared size stay finite.
        for (const int n : { 1, c.expectedBlock, 4096, 10000 })
            EXPECT_TRUE (processSine (processor, 2, n, c.rate)) << n << " samples";

        // Releasing clears prepared and advances the generation again, but the loader thread keeps
        // running so the next case's prepare can use it.
        processor.releaseResources();
        ++generation;
        EXPECT_FALSE (processor.prepared.load());
        EXPECT_EQ (processor.loaderTarget().generation, generation);
        EXPECT_TRUE (allModelsPresent (processor)); // release keeps the models
        EXPECT_TRUE (processor.isThreadRunning());
    }
}

TEST (ProcessorLifecycle, SameArgumentsTwiceRebuildBothPedals)
{
    TolmeravinAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    const auto* firstA = modelA (processor, 0);
    const auto* firstB = modelB (processor, 1);
    const int generation = processor.loaderTarget().generation;

    // Identical arguments still cause a full rebuild: the generation advances and both pedals hold
    // new model objects, so prepare does not skip unchanged settings.
    processor.prepareToPlay (48000.0, 256);

    EXPECT_EQ (processor.loaderTarget().generation, generation + 1);
    EXPECT_NE (modelA (processor, 0), firstA);
    EXPECT_NE (modelB (processor, 1), firstB);
    EXPECT_TRUE (allModelsPresent (processor));
}

// A host that hands over no usable rate gets the models' own rate: no
// non-finite coefficient, window or latency anywhere.
// Whatever rate and largest block the host announces, prepareToPlay returns,
// sizes nothing beyond reason, and the chain plays finite audio in blocks of
// any length. Rates that cannot be used (not above 0, not a number, or above
// the highest rate we run at) run as 48 kHz.
TEST (ProcessorLifecycle, HostileRatesAndBlockSizes)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const int intMax = std::numeric_limits<int>::max();

    // runsAs is the rate the loader target should hold: 8000 Hz and 768000 Hz are accepted as the
    // bounds, while 7999 Hz and 768001 Hz, like non-finite and non-positive rates, fall back to
    // 48000 Hz.
    const struct { double rate; int block; double runsAs; } cases[] = {
        { 0.0, 512, 48000.0 },         { -44100.0, 512, 48000.0 },     { nan, 512, 48000.0 },
        { 2.0, 8192, 48000.0 },        { 7999.0, 512, 48000.0 },       { 8000.0, 8192, 8000.0 },
        { inf, 512, 48000.0 },         { -inf, 512, 48000.0 },         { 1.0e9, 512, 48000.0 },
        { 1.0e15, 512, 48000.0 },      { 1.0e300, 4096, 48000.0 },     { 768001.0, 512, 48000.0 },
        { 768000.0, 512, 768000.0 },   { 44100.0, 1 << 28, 44100.0 },  { 48000.0, 1 << 30, 48000.0 },
        { 96000.0, intMax, 96000.0 },  { 1.0e9, intMax, 48000.0 },     { inf, 1 << 30, 48000.0 },
        { 44100.0, 0, 44100.0 },       { 44100.0, -512, 44100.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.rate << ", block " << c.block);
        TolmeravinAudioProcessor processor;
        processor.prepareToPlay (c.rate, c.block);

        EXPECT_TRUE (processor.prepared.load());
        EXPECT_EQ (processor.loaderTarget().sampleRate, c.runsAs);
        // Blocks of 0, negative values, 1 << 30 and INT_MAX must all end up between 1 and 8192, so
        // nothing is sized from the host's figure.
        EXPECT_GE (processor.loaderTarget().blockSize, 1);
        EXPECT_LE (processor.loaderTarget().blockSize, 8192);
        // Latency follows the rate actually used, not the one announced.
        EXPECT_EQ (processor.getLatencySamples(), expectedLatency (c.runsAs));
        EXPECT_TRUE (allModelsPresent (processor));

        // Move every filter parameter so that all coefficients are recomputed.
        setPlain (processor, "tight", 0.3f);
        setPlain (processor, "tone", 40.0f);
        setPlain (processor, "mid", 5.0f);
        setPlain (processor, "shape", 2.0f);
        // With pedalBBypass at 0, pedal B is not bypassed, so its filters are run as well.
        setPlain (processor, "pedalBBypass", 0.0f);

        // The 10000-sample block is larger than any clamped block size, and the 512-sample blocks
        // on either side check that state stays finite before and after it.
        for (const int n : { 512, 10000, 512 })
            ASSERT_TRUE (processSine (processor, 2, n, c.runsAs)) << n;

        // The meters read finite levels in range.
        for (const auto* meter : { &processor.meterValues.inputRmsL, &processor.meterValues.outputRmsL,
                                   &processor.meterValues.outputPeakR })
        {
            EXPECT_TRUE (std::isfinite (meter->load()));
            // Each meter must hold a finite value no lower than -60, including after hostile
            // rates.
            EXPECT_GE (meter->load(), -60.0f);
        }
    }
}

TEST (ProcessorLifecycle, RepeatedLifecyclesAndPromptDestruction)
{
    using clock = std::chrono::steady_clock;

    // Round 1 prepares at 96 kHz first instead of 44.1 kHz, and round 2 releases before
    // destruction, while the other rounds are destroyed still prepared.
    for (int round = 0; round < 3; ++round)
    {
        auto processor = std::make_unique<TolmeravinAudioProcessor>();
        EXPECT_TRUE (processor->isThreadRunning());

        processor->prepareToPlay (round == 1 ? 96000.0 : 44100.0, 128);
        EXPECT_TRUE (processSine (*processor, 2, 128));
        processor->releaseResources();
        processor->prepareToPlay (48000.0, 64);
        EXPECT_TRUE (processSine (*processor, 2, 64));

        if (round == 2)
            processor->releaseResources();

        // The idle loader wakes at once on the stop request; destruction never
        // waits out its 50 ms idle period, let alone the 10 s limit.
        const auto start = clock::now();
        processor.reset();
        // Two seconds leaves headroom over the 50 ms idle wait while staying well below the 10 s
        // stop limit.
        EXPECT_LT (clock::now() - start, std::chrono::seconds (2));
    }

    // Constructed and destroyed without ever being prepared, as a host's scan does.
    for (int i = 0; i < 5; ++i)
    {
        TolmeravinAudioProcessor processor;
        EXPECT_TRUE (processor.isThreadRunning());
    }
}

TEST (ProcessorLifecycle, EditorIsCreatedForTheProcessor)
{
    TolmeravinAudioProcessor processor;
    // createEditor returns a raw owning pointer, wrapped here so it is deleted at the end of the
    // test.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    ASSERT_NE (editor, nullptr);
    // The editor must refer back to the processor that created it.
    EXPECT_EQ (&editor->processor, &processor);
    processor.editorBeingDeleted (editor.get());
}

TEST (ProcessorLifecycle, FactoryMakesTheProcessor)
{
    // createPluginFilter is the factory JUCE's plugin wrappers call; its result must be this
    // processor type and is owned by the caller.
    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
    ASSERT_NE (dynamic_cast<TolmeravinAudioProcessor*> (plugin.get()), nullptr);
    EXPECT_EQ (plugin->getName(), "VELTRAMOND");
}
