#include "support/AllocationCounter.h"
#include "ProcessorTestSupport.h"

#include <ParameterIds.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace processortest;
using namespace std::chrono_literals;

namespace
{
// Stands in for the audio thread inside the model-using part of a block, the
// way processBlock marks it: while held, models it may use must stay alive.
class HeldBlock
{
public:
    explicit HeldBlock (TolmeravinAudioProcessor& p) : processor (p)
    {
        processor.activeBlocks.fetch_add (1);
        heldA = modelA (processor, 0);
    }

    ~HeldBlock() { release(); }

    void release()
    {
        if (released)
            return;
        released = true;
        processor.completedBlocks.fetch_add (1);
        processor.activeBlocks.fetch_sub (1);
    }

    // Runs the model this block read; with a sanitizer this catches a model
    // freed too early.
    bool heldModelStillRuns()
    {
        std::vector<double> x (64, 0.1);
        heldA->process (x.data(), x.data(), (int) x.size());
        return std::isfinite (x.back());
    }

    ResamplingNAM* heldA = nullptr;

private:
    TolmeravinAudioProcessor& processor;
    bool released = false;
};

// Sets the two profiles in one restore, so that the loader gets both request
// bits in one pass: pedal A is built and installed first, then pedal B.
void restoreProfiles (TolmeravinAudioProcessor& p, float profileA, float profileB)
{
    TolmeravinAudioProcessor source;
    setPlain (source, "pedalAProfile", profileA);
    setPlain (source, "pedalBProfile", profileB);
    juce::MemoryBlock state;
    source.getStateInformation (state);
    p.setStateInformation (state.getData(), (int) state.getSize());
}
} // namespace

TEST (ModelLoader, ProfileChangeWhilePlayingInstallsTheNewProfile)
{
    TolmeravinAudioProcessor processor;
    processor.prepareToPlay (44100.0, 256);
    ASSERT_EQ (processor.loadedProfileA.load(), 16);
    const auto* oldA = modelA (processor, 0);
    const auto* oldB = modelB (processor, 0);
    const int latency = processor.getLatencySamples();

    setPlain (processor, "pedalAProfile", 3.0f);
    EXPECT_EQ (processor.requestedProfileA.load(), 3);

    // Keep blocks running while the loader works.
    ASSERT_TRUE (waitUntil ([&] {
        EXPECT_TRUE (processSine (processor, 2, 256, 44100.0));
        return processor.loadedProfileA.load() == 3 && settled (processor);
    }));

    EXPECT_NE (modelA (processor, 0), oldA);
    EXPECT_NE (modelA (processor, 0), nullptr);
    EXPECT_NE (modelA (processor, 1), nullptr);
    EXPECT_EQ (modelB (processor, 0), oldB); // pedal B was not asked for
    EXPECT_EQ (processor.getLatencySamples(), latency);
}

TEST (ModelLoader, SameProfileWithModelsPresentAsksForNothing)
{
    TolmeravinAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    const auto* oldA = modelA (processor, 0);

    processor.parameterChanged ("pedalAProfile", 16.0f);
    processor.parameterChanged ("pedalBProfile", 3.2f);

    EXPECT_EQ (processor.pendingModelRequests.load(), 0);
    EXPECT_EQ (modelA (processor, 0), oldA);
}

TEST (ModelLoader, ReplacedModelsAreFreedOnlyAfterTheBlockThatMayUseThemEnds)
{
    TolmeravinAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    const auto* oldB = modelB (processor, 0);

    HeldBlock block (processor);
    restoreProfiles (processor, 7.0f, 12.0f);

    // Pedal A is swapped in at once...
    ASSERT_TRUE (waitUntil ([&] { return processor.loadedProfileA.load() == 7; }));
    EXPECT_NE (modelA (processor, 0), block.heldA);

    // ...but the loader stays in its wait while the block runs: the model the
    // block holds is alive, and pedal B, which comes after the wait, is untouched.
    std::this_thread::sleep_for (100ms);
    EXPECT_TRUE (block.heldModelStillRuns());
    EXPECT_EQ (processor.loadedProfileB.load(), 3);
    EXPECT_EQ (modelB (processor, 0), oldB);

    block.release();

    ASSERT_TRUE (waitUntil ([&] { return processor.loadedProfileB.load() == 12 && settled (processor); }));
    EXPECT_NE (modelB (processor, 0), oldB);
}

TEST (ModelLoader, QuickChangesEndWithTheLastOne)
{
    TolmeravinAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);

    for (const float profile : { 1.0f, 5.0f, 9.0f, 13.0f, 18.0f })
        setPlain (processor, "pedalAProfile", profile);

    EXPECT_EQ (processor.requestedProfileA.load(), 18);

    ASSERT_TRUE (waitUntil ([&] {
        processSine (processor, 2, 512, 44100.0);
        return settled (processor);
    }));

    EXPECT_EQ (processor.loadedProfileA.load(), 18);
    EXPECT_EQ (processor.loadedProfileB.load(), 3);
    EXPECT_NE (modelA (processor, 0), nullptr);
    EXPECT_NE (modelA (processor, 1), nullptr);
}

TEST (ModelLoader, ChangesWhileNotPreparedAreOnlyRecorded)
{
    TolmeravinAudioProcessor processor;
    setPlain (processor, "pedalAProfile", 11.0f);

    EXPECT_EQ (processor.requestedProfileA.load(), 11);
    EXPECT_EQ (processor.pendingModelRequests.load(), 0);
    EXPECT_EQ (modelA (processor, 0), nullptr);

    processor.prepareToPlay (48000.0, 128);
    EXPECT_EQ (processor.loadedProfileA.load(), 11);

    processor.releaseResources();
    setPlain (processor, "pedalAProfile", 4.0f);
    std::this_thread::sleep_for (150ms); // three idle periods of the loader
    EXPECT_EQ (processor.loadedProfileA.load(), 11);
    EXPECT_EQ (processor.pendingModelRequests.load(), 0);
}

// A release while a build is under way: what was built is discarded, and
// nothing more is installed until the next prepareToPlay.
TEST (ModelLoader, ReleaseDuringABuildInstallsNothing)
{
    TolmeravinAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    const auto* oldB = modelB (processor, 0);

    HeldBlock block (processor);
    restoreProfiles (processor, 7.0f, 12.0f);
    ASSERT_TRUE (waitUntil ([&] { return processor.loadedProfileA.load() == 7; }));

    // The loader waits for the block after installing pedal A; pedal B's
    // build starts only when the block ends, after the release.
    processor.releaseResources();
    block.release();

    std::this_thread::sleep_for (300ms);
    EXPECT_EQ (processor.loadedProfileB.load(), 3);
    EXPECT_EQ (modelB (processor, 0), oldB);

    processor.prepareToPlay (48000.0, 256);
    EXPECT_EQ (processor.loadedProfileB.load(), 12);
    EXPECT_TRUE (waitUntil ([&] { return settled (processor); }));
}

TEST (ModelLoader, DestructionDuringAWaitIsPrompt)
{
    using clock = std::chrono::steady_clock;

    auto processor = std::make_unique<TolmeravinAudioProcessor>();
    processor->prepareToPlay (48000.0, 256);

    // A block that never ends, as if the host stopped calling mid-block.
    processor->activeBlocks.fetch_add (1);
    restoreProfiles (*processor, 7.0f, 12.0f);
    ASSERT_TRUE (waitUntil ([&] { return processor->loadedProfileA.load() == 7; }));

    // The loader now waits for that block; the stop request ends the wait.
    const auto start = clock::now();
    processor.reset();
    EXPECT_LT (clock::now() - start, 2s);
}

TEST (ModelLoader, DestructionWhileTheLoaderBuilds)
{
    for (int round = 0; round < 3; ++round)
    {
        auto processor = std::make_unique<TolmeravinAudioProcessor>();
        processor->prepareToPlay (44100.0, 256);
        setPlain (*processor, "pedalAProfile", (float) (round + 1));
        setPlain (*processor, "pedalBProfile", (float) (round + 10));
        std::this_thread::sleep_for (std::chrono::milliseconds (round * 3));
        processor.reset(); // joins the loader; the sanitizer jobs check the rest
    }
}

TEST (ModelLoader, ChangeDuringPrepareIsPickedUpAfterwards)
{
    TolmeravinAudioProcessor processor;

    // A change arriving while prepareToPlay builds is recorded without a
    // request, then handed to the loader at the end of prepareToPlay.
    std::thread automation ([&] {
        std::this_thread::sleep_for (2ms);
        setPlain (processor, "pedalAProfile", 8.0f);
    });

    processor.prepareToPlay (44100.0, 256);
    automation.join();

    ASSERT_TRUE (waitUntil ([&] { return settled (processor); }));
    EXPECT_EQ (processor.loadedProfileA.load(), 8);
    EXPECT_EQ (processor.requestedProfileA.load(), 8);
}

// prepareToPlay may run while the loader builds or installs. The loader reads
// neither the plain sample rate nor the dry delay lines, so the last
// prepareToPlay decides the rate, the latency and the delay lines.
TEST (ModelLoader, PrepareWhileTheLoaderWorksLeavesTheLatestRate)
{
    TolmeravinAudioProcessor processor;
    enableStereo (processor);
    processor.prepareToPlay (44100.0, 256);

    const double rates[] = { 96000.0, 44100.0, 48000.0, 192000.0, 88200.0 };
    int profile = 0;

    for (const double rate : rates)
    {
        setPlain (processor, "pedalAProfile", (float) (profile++ % 20));
        setPlain (processor, "pedalBProfile", (float) (profile++ % 20));
        std::this_thread::sleep_for (std::chrono::milliseconds (profile % 4));
        processor.prepareToPlay (rate, 256);
        EXPECT_EQ (processor.getLatencySamples(), 2 * ResamplingNAM::Resampler::getLatencySamples (rate));
    }

    ASSERT_TRUE (waitUntil ([&] {
        processSine (processor, 2, 256, 88200.0);
        return settled (processor);
    }));

    EXPECT_EQ (processor.getLatencySamples(), 2 * ResamplingNAM::Resampler::getLatencySamples (88200.0));
    EXPECT_EQ (processor.loaderTarget().sampleRate, 88200.0);
    EXPECT_EQ (modelA (processor, 0)->resampler.hostSampleRate, 88200.0);
    EXPECT_EQ (modelB (processor, 1)->resampler.hostSampleRate, 88200.0);
}

// A loader pass overlaps a prepareToPlay at a new rate: whatever the pass
// installs must have been built for the rate and block size of the
// preparation in force, since nothing rebuilds the pedals afterwards. Two
// interleavings, each driven step by step:
// - the pass reads what it builds for before the preparation publishes its
//   rate, size and generation: it builds for the old rate, and its install
//   must be refused;
// - the pass reads after the preparation published them, which stops right
//   there: it builds for the new rate and size, under the new generation.
TEST (ModelLoader, PassOverlappingPrepareNeverInstallsModelsForTheOldRate)
{
    for (const bool passReadsFirst : { true, false })
    {
        SCOPED_TRACE (passReadsFirst ? "the pass reads before the preparation publishes"
                                     : "the pass reads after the preparation published");

        Checkpoints checkpoints; // outlives the processor and its loader thread
        TolmeravinAudioProcessor processor;

        // What the loader would read, seen right after the preparation
        // published it; written on the thread that prepares, read after it
        // is joined.
        TolmeravinAudioProcessor::LoaderTarget atPublish;

        checkpoints.attach (processor, [&] (SyncPoint point)
        {
            if (point == SyncPoint::prepareTargetPublished)
                atPublish = processor.loaderTarget();
        });

        processor.prepareToPlay (44100.0, 256);
        ASSERT_EQ (atPublish.sampleRate, 44100.0);
        ASSERT_EQ (atPublish.blockSize, 256);
        const int oldGeneration = atPublish.generation;

        // The loader has taken a request and is about to read what it builds for.
        checkpoints.arm (SyncPoint::loaderPassStarted);
        checkpoints.arm (SyncPoint::loaderPairBuilt);
        checkpoints.arm (SyncPoint::loaderPassEnded);
        checkpoints.arm (SyncPoint::prepareTargetPublished);
        processor.requestModelReload (TolmeravinAudioProcessor::pedalARequestBit);
        ASSERT_TRUE (checkpoints.waitUntilReached (SyncPoint::loaderPassStarted));

        if (passReadsFirst)
        {
            // The pass reads the old target and builds; then the whole
            // preparation runs.
            checkpoints.release (SyncPoint::loaderPassStarted);
            ASSERT_TRUE (checkpoints.waitUntilReached (SyncPoint::loaderPairBuilt));
            checkpoints.release (SyncPoint::prepareTargetPublished);
            processor.prepareToPlay (96000.0, 1024);
        }
        else
        {
            // The preparation publishes and stops; the pass reads and builds;
            // then the preparation builds, installs both pedals and finishes.
            std::thread host ([&] { processor.prepareToPlay (96000.0, 1024); });
            ASSERT_TRUE (checkpoints.waitUntilReached (SyncPoint::prepareTargetPublished));
            checkpoints.release (SyncPoint::loaderPassStarted);
            ASSERT_TRUE (checkpoints.waitUntilReached (SyncPoint::loaderPairBuilt));
            checkpoints.release (SyncPoint::prepareTargetPublished);
            host.join();
        }

        ASSERT_TRUE (processor.prepared.load());
        EXPECT_EQ (atPublish.generation, oldGeneration + 1);
        EXPECT_EQ (atPublish.sampleRate, 96000.0);
        EXPECT_EQ (atPublish.blockSize, 1024);
        EXPECT_EQ (processor.loaderTarget().generation, atPublish.generation);

        // Now the loader tries to install what it built.
        checkpoints.release (SyncPoint::loaderPairBuilt);
        ASSERT_TRUE (checkpoints.waitUntilReached (SyncPoint::loaderPassEnded));
        checkpoints.releaseAll();

        for (int ch = 0; ch < 2; ++ch)
        {
            for (auto* model : { modelA (processor, ch), modelB (processor, ch) })
            {
                ASSERT_NE (model, nullptr);
                EXPECT_EQ (model->resampler.hostSampleRate, 96000.0) << "channel " << ch;
                EXPECT_EQ (model->resampler.blockSize, 1024) << "channel " << ch;
            }
        }

        EXPECT_EQ (processor.getLatencySamples(), 2 * ResamplingNAM::Resampler::getLatencySamples (96000.0));
    }
}

namespace
{
// Pedal A fully wet, pedal B bypassed, the gate off.
void prepareWithPedalAWet (TolmeravinAudioProcessor& p)
{
    enableStereo (p);
    setPlain (p, ParameterIds::gateActive, 0.0f);
    setPlain (p, ParameterIds::pedalAMix, 1.0f);
    setPlain (p, ParameterIds::pedalBBypass, 1.0f);
    p.prepareToPlay (48000.0, 256);
}

// Runs a few blocks of the same sine on both channels: true when the pedal
// is heard alike on both (the two channels' models are of one profile and
// have seen the same input).
bool playsAlikeOnBothChannels (TolmeravinAudioProcessor& p)
{
    float peak = 0.0f, difference = 0.0f;

    for (int k = 0; k < 4; ++k)
    {
        juce::AudioBuffer<float> b (2, 256);
        for (int i = 0; i < 256; ++i)
        {
            const auto v = 0.3f * (float) std::sin (2.0 * 3.14159265358979 * 220.0 * (k * 256 + i) / 48000.0);
            b.setSample (0, i, v);
            b.setSample (1, i, v);
        }

        juce::MidiBuffer midi;
        p.processBlock (b, midi);

        for (int i = 0; i < 256; ++i)
        {
            peak = std::max (peak, std::abs (b.getSample (0, i)));
            difference = std::max (difference, std::abs (b.getSample (0, i) - b.getSample (1, i)));
        }
    }

    return peak > 0.01f && difference == 0.0f;
}

using PairPointers = std::array<ResamplingNAM*, 2>;

PairPointers pedalAPair (const TolmeravinAudioProcessor& p) { return { modelA (p, 0), modelA (p, 1) }; }
} // namespace

// The loader's build of a profile change runs out of memory, at each of its
// operator new calls in turn. Half a pair is never installed: right after
// the failing pass both channels still hold the old pair and the pedal plays
// alike on both. The build is retried, and once memory is there the new
// profile arrives on both channels.
TEST (ModelLoader, ABuildThatRunsOutOfMemoryInstallsNothingAndIsRetried)
{
    if (! testsupport::allocationCountingAvailable())
        GTEST_SKIP() << "allocation failures cannot be made in this build";

    Checkpoints checkpoints; // outlives the processor and its loader thread
    std::atomic<std::size_t> failInNextPass { 0 };
    // The loader thread's own; read by the test while the loader is held.
    std::optional<testsupport::FailingAllocationScope> failing;
    bool failedInPass = false;
    std::atomic<int> passesEnded { 0 };

    TolmeravinAudioProcessor p;
    checkpoints.attach (p, [&] (SyncPoint point)
    {
        // The scope spans the pass's build, and nothing else.
        if (point == SyncPoint::loaderPassEnded)
            ++passesEnded;
        else if (point == SyncPoint::loaderPassStarted)
        {
            if (const auto failAt = failInNextPass.exchange (0); failAt != 0)
                failing.emplace (failAt);
        }
        else if (point == SyncPoint::loaderPairBuilt && failing.has_value())
        {
            failedInPass = failing->failed();
            failing.reset();
        }
    });

    prepareWithPedalAWet (p);

    std::size_t failAt = 1;
    for (;; ++failAt)
    {
        SCOPED_TRACE (testing::Message() << "operator new number " << failAt);

        const int oldProfile = p.loadedProfileA.load();
        const int newProfile = oldProfile == 3 ? 16 : 3;
        const auto oldPair = pedalAPair (p);

        const int passesBefore = passesEnded.load();
        failedInPass = false;
        failInNextPass = failAt;
        checkpoints.arm (SyncPoint::loaderPassEnded);
        setPlain (p, ParameterIds::pedalAProfile, (float) newProfile);
        ASSERT_TRUE (checkpoints.waitUntilReached (SyncPoint::loaderPassEnded));

        // Held right after the failing pass.
        const bool failed = failedInPass;
        if (failed)
        {
            EXPECT_EQ (pedalAPair (p), oldPair);
            EXPECT_EQ (p.loadedProfileA.load(), oldProfile);
            EXPECT_TRUE (playsAlikeOnBothChannels (p));
        }
        checkpoints.release (SyncPoint::loaderPassEnded);

        // The failing pass and the retry have both ended.
        ASSERT_TRUE (waitUntil ([&] { return passesEnded.load() >= passesBefore + (failed ? 2 : 1); }))
            << "the build was not retried";
        EXPECT_TRUE (settled (p));
        EXPECT_EQ (p.loadedProfileA.load(), newProfile);
        const auto newPair = pedalAPair (p);
        EXPECT_NE (newPair[0], oldPair[0]);
        EXPECT_NE (newPair[1], oldPair[1]);
        EXPECT_TRUE (playsAlikeOnBothChannels (p));

        if (! failed || HasFailure())
            break;
    }

    EXPECT_GT (failAt, 100u) << "the sweep reached every allocation of the build";
}

// A build that keeps coming back incomplete is retried on the schedule of a
// model that goes bad, on the loader's clock, which the test moves: once at
// the next look, then after 250 ms, 500 ms, ... Until then the old pair
// plays on both channels; once the build is whole, it is installed.
TEST (ModelLoader, ABuildThatKeepsComingBackIncompleteIsRetriedWithGrowingWaits)
{
    std::atomic<bool> dropRightModel { true };
    std::atomic<int> builds { 0 };

    LoaderWatch loader;
    TolmeravinAudioProcessor p;
    loader.attach (p);
    p.loaderPairBuiltForTests = [&] (TolmeravinAudioProcessor::ModelPair& pair)
    {
        ++builds;
        if (dropRightModel.load())
            pair[1].reset();
    };

    prepareWithPedalAWet (p);
    ASSERT_TRUE (loader.waitForIdleLooks());
    const auto oldPair = pedalAPair (p);
    const auto start = loader.nowMs.load();

    setPlain (p, ParameterIds::pedalAProfile, 3.0f);

    const struct
    {
        std::uint32_t atMs;
        int builds;
    } steps[] = { { 0, 2 }, { 249, 2 }, { 250, 3 }, { 749, 3 }, { 750, 4 } };

    for (const auto& step : steps)
    {
        loader.nowMs = start + step.atMs;
        ASSERT_TRUE (loader.waitForIdleLooks());
        EXPECT_EQ (builds.load(), step.builds) << "at " << step.atMs << " ms";
        EXPECT_EQ (pedalAPair (p), oldPair);
    }

    EXPECT_EQ (p.loadedProfileA.load(), 16);
    EXPECT_TRUE (playsAlikeOnBothChannels (p));

    dropRightModel = false;
    loader.nowMs = start + 1750;
    ASSERT_TRUE (waitUntil ([&] { return p.loadedProfileA.load() == 3; }));
    EXPECT_EQ (builds.load(), 5);
    EXPECT_NE (modelA (p, 0), oldPair[0]);
    EXPECT_NE (modelA (p, 1), nullptr);
    EXPECT_TRUE (playsAlikeOnBothChannels (p));
}

// An audio thread runs blocks while another thread switches profiles 1000
// times. Run under the address and thread sanitizers in CI: no report, and
// the loader ends with what was asked for last.
TEST (ModelLoaderStress, AudioThreadRunsWhileProfilesSwitch)
{
    TolmeravinAudioProcessor processor;
    enableStereo (processor);
    processor.prepareToPlay (44100.0, 128);
    setPlain (processor, "pedalBBypass", 0.0f);

    std::atomic<bool> stopAudio { false };
    std::atomic<bool> audioStayedFinite { true };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        int n = 0;

        while (! stopAudio.load())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 128; ++i, ++n)
                    buffer.setSample (c, i, 0.2f * (float) std::sin (0.03 * n));

            processor.processBlock (buffer, midi);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 128; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        audioStayedFinite = false;

            ++blocks;
        }
    });

    std::mt19937 random (2024);
    for (int i = 0; i < 1000; ++i)
    {
        const auto* id = (random() & 1) ? "pedalAProfile" : "pedalBProfile";
        setPlain (processor, id, (float) (random() % 20));

        if (i % 50 == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (random() % 20));
    }

    const int finalA = (int) (random() % 20);
    const int finalB = (int) (random() % 20);
    setPlain (processor, "pedalAProfile", (float) finalA);
    setPlain (processor, "pedalBProfile", (float) finalB);

    const bool caughtUp = waitUntil ([&] { return settled (processor); }, 60s);

    stopAudio = true;
    audio.join();

    EXPECT_TRUE (caughtUp);
    EXPECT_EQ (processor.requestedProfileA.load(), finalA);
    EXPECT_EQ (processor.requestedProfileB.load(), finalB);
    EXPECT_EQ (processor.loadedProfileA.load(), finalA);
    EXPECT_EQ (processor.loadedProfileB.load(), finalB);
    EXPECT_TRUE (audioStayedFinite.load());
    EXPECT_GT (blocks.load(), 0);
    EXPECT_EQ (processor.activeBlocks.load(), 0);

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_NE (modelA (processor, ch), nullptr);
        EXPECT_NE (modelB (processor, ch), nullptr);
    }
}

// The synchronous profile change runs out of memory while it builds: the
// pedal keeps its pair on both channels and its loaded profile.
TEST (ModelLoader, ASynchronousProfileChangeThatRunsOutOfMemoryChangesNothing)
{
    if (! testsupport::allocationCountingAvailable())
        GTEST_SKIP() << "allocation failures cannot be made in this build";

    TolmeravinAudioProcessor p;
    prepareWithPedalAWet (p);

    // How many times one synchronous change calls operator new.
    std::size_t total = 0;
    {
        const testsupport::FailingAllocationScope scope (0);
        p.setProfileA (16, 48000.0, 256);
        total = scope.newCalls();
    }
    ASSERT_GT (total, 100u);

    for (const std::size_t failAt : { (std::size_t) 1, total / 3, total / 2, total - 1 })
    {
        SCOPED_TRACE (testing::Message() << "operator new number " << failAt);
        const auto oldPair = pedalAPair (p);
        {
            const testsupport::FailingAllocationScope scope (failAt);
            p.setProfileA (3, 48000.0, 256);
            ASSERT_TRUE (scope.failed());
        }

        EXPECT_EQ (pedalAPair (p), oldPair);
        EXPECT_EQ (p.loadedProfileA.load(), 16);
        EXPECT_TRUE (playsAlikeOnBothChannels (p));
    }

    p.setProfileA (3, 48000.0, 256);
    EXPECT_EQ (p.loadedProfileA.load(), 3);
    EXPECT_NE (modelA (p, 1), nullptr);
}
