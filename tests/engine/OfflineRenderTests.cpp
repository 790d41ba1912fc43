// Rendering offline (a host's export, bounce or freeze): a profile change is
// in place for the block after it, whatever the loader's speed, and the
// output depends only on the input and on the changes at their block
// positions. Live, a block never waits for the loader.

#include "support/AllocationCounter.h"
#include "ProcessorTestSupport.h"

#include <ParameterIds.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <optional>
#include <vector>

using namespace processortest;
using namespace std::chrono_literals;

namespace
{
constexpr int blockSize = 256;

// A plucked string on each side, re-plucked every 0.2 s, other notes on the
// right than on the left.
float pluck (int channel, long i, double rate)
{
    const auto period = (long) (0.2 * rate);
    const double t = (double) (i % period) / rate;
    const double f = (channel == 0 ? 110.0 : 146.8) * (1 + (i / period) % 3);
    double v = 0.0;

    for (int h = 1; h <= 5; ++h)
        v += std::sin (2.0 * 3.14159265358979 * f * h * t) / h;

    return (float) (0.3 * v * std::exp (-6.0 * t));
}

struct Rendered
{
    std::vector<float> left, right;
};

// What the host does right before a block: parameter changes, a restore.
using BeforeBlock = std::function<void (int block)>;

// Runs blocks first .. first + count - 1 of the plucked signal and appends
// their output.
void render (TolmeravinAudioProcessor& p, double rate, int first, int count, Rendered& out,
             const BeforeBlock& beforeBlock = {})
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (int block = first; block < first + count; ++block)
    {
        if (beforeBlock)
            beforeBlock (block);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, pluck (c, (long) block * blockSize + i, rate));

        p.processBlock (buffer, midi);

        out.left.insert (out.left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        out.right.insert (out.right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + blockSize);
    }
}

// The same on another thread, which must return within its own limit. A
// block still waiting then is let go by a release (which ends any wait), so
// that a failing test ends.
bool renderWithin (std::chrono::seconds limit, TolmeravinAudioProcessor& p, double rate, int first, int count,
                   Rendered& out, const BeforeBlock& beforeBlock = {})
{
    auto blocks = std::async (std::launch::async, [&] { render (p, rate, first, count, out, beforeBlock); });

    if (blocks.wait_for (limit) == std::future_status::ready)
        return true;

    p.releaseResources();
    blocks.wait();
    return false;
}

// Both pedals heard: pedal A fully wet, pedal B on.
void hearBothPedals (TolmeravinAudioProcessor& p)
{
    enableStereo (p);
    setPlain (p, ParameterIds::pedalAMix, 1.0f);
    setPlain (p, ParameterIds::pedalBBypass, 0.0f);
}

// Every build of the loader takes this much longer.
void slowLoader (TolmeravinAudioProcessor& p, std::chrono::milliseconds delay)
{
    p.loaderPairBuiltForTests = [delay] (TolmeravinAudioProcessor::ModelPair&) { std::this_thread::sleep_for (delay); };
}

// Sets a profile live and waits for the loader to install it before the
// next block: what an instant loader would give.
void setProfileAndWait (TolmeravinAudioProcessor& p, const char* parameterId, int profile)
{
    setPlain (p, parameterId, (float) profile);
    const auto& loaded = juce::String (parameterId) == ParameterIds::pedalAProfile ? p.loadedProfileA : p.loadedProfileB;
    EXPECT_TRUE (waitUntil ([&] { return loaded.load() == profile && settled (p); }));
}

float largestDifference (const Rendered& a, const Rendered& b, std::size_t from, std::size_t to)
{
    float largest = 0.0f;

    for (std::size_t i = from; i < std::min ({ to, a.left.size(), b.left.size() }); ++i)
        largest = std::max ({ largest, std::abs (a.left[i] - b.left[i]), std::abs (a.right[i] - b.right[i]) });

    return a.left.size() == b.left.size() ? largest : INFINITY;
}

// The first block in which two renders differ, or -1.
int firstDifferingBlock (const Rendered& a, const Rendered& b)
{
    for (std::size_t i = 0; i < std::min (a.left.size(), b.left.size()); ++i)
        if (a.left[i] != b.left[i] || a.right[i] != b.right[i])
            return (int) (i / blockSize);

    return a.left.size() == b.left.size() ? -1 : (int) (std::min (a.left.size(), b.left.size()) / blockSize);
}

std::vector<char> stateWith (int profileA, int profileB)
{
    TolmeravinAudioProcessor source;
    hearBothPedals (source);
    setPlain (source, ParameterIds::pedalAProfile, (float) profileA);
    setPlain (source, ParameterIds::pedalBProfile, (float) profileB);

    juce::MemoryBlock state;
    source.getStateInformation (state);
    return { static_cast<const char*> (state.getData()), static_cast<const char*> (state.getData()) + state.getSize() };
}
} // namespace

// A change made between two blocks is heard from the next block on, offline,
// although every build of the loader takes far longer than a block: the
// render equals a live one in which the test waited for the loader before
// that block.
TEST (OfflineRender, AProfileChangeIsHeardFromTheBlockAfterIt)
{
    const struct
    {
        const char* parameterId;
        int newProfile;
    } pedals[] = { { ParameterIds::pedalAProfile, 7 }, { ParameterIds::pedalBProfile, 12 } };

    constexpr int changeBlock = 6;
    constexpr int numBlocks = 10;
    const auto changeStart = (std::size_t) changeBlock * blockSize;

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const auto& pedal : pedals)
        {
            SCOPED_TRACE (testing::Message() << pedal.parameterId << " at " << rate << " Hz");

            TolmeravinAudioProcessor offline, live, unchanged;
            slowLoader (offline, 150ms);

            for (auto* p : { &offline, &live, &unchanged })
                hearBothPedals (*p);

            offline.setNonRealtime (true);
            for (auto* p : { &offline, &live, &unchanged })
                p->prepareToPlay (rate, blockSize);

            Rendered offlineOut, liveOut, unchangedOut;
            ASSERT_TRUE (renderWithin (20s, offline, rate, 0, numBlocks, offlineOut, [&] (int block) {
                if (block == changeBlock)
                    setPlain (offline, pedal.parameterId, (float) pedal.newProfile);
            })) << "an offline block never returned";
            render (live, rate, 0, numBlocks, liveOut, [&] (int block) {
                if (block == changeBlock)
                    setProfileAndWait (live, pedal.parameterId, pedal.newProfile);
            });
            render (unchanged, rate, 0, numBlocks, unchangedOut);

            EXPECT_EQ (largestDifference (liveOut, unchangedOut, 0, changeStart), 0.0f);
            EXPECT_GT (largestDifference (liveOut, unchangedOut, changeStart, changeStart + blockSize), 1.0e-3f)
                << "the new profile is heard in the block after the change";

            EXPECT_EQ (firstDifferingBlock (offlineOut, liveOut), -1) << "offline, the change landed late";
        }
    }
}

// Two exports of the same material: the same input and the same changes at
// the same block positions, with loaders of very different speed, and a
// different history before the host re-activates the processor for the
// export. Among the changes: a restored state (both pedals are rebuilt,
// pedal B with its unchanged profile), two changes before one block, and the
// profile set again to the value it has.
TEST (OfflineRender, TwoRendersAreBitIdenticalWhateverTheLoadersSpeed)
{
    constexpr double rate = 44100.0;
    const auto restored = stateWith (2, 12);

    const auto hostChanges = [&] (TolmeravinAudioProcessor& p, int block)
    {
        switch (block)
        {
            case 3: setPlain (p, ParameterIds::pedalAProfile, 7.0f); break;
            case 8: setPlain (p, ParameterIds::pedalBProfile, 12.0f); break;
            case 13: p.setStateInformation (restored.data(), (int) restored.size()); break;
            case 18:
                setPlain (p, ParameterIds::pedalAProfile, 9.0f);
                setPlain (p, ParameterIds::pedalAProfile, 11.0f);
                break;
            case 23: setPlain (p, ParameterIds::pedalAProfile, 11.0f); break;
            default: break;
        }
    };

    const struct
    {
        std::chrono::milliseconds buildDelay;
        int liveBlocks;
    } exports[] = { { 0ms, 3 }, { 120ms, 17 } };

    Rendered rendered[2];

    for (std::size_t run = 0; run < 2; ++run)
    {
        TolmeravinAudioProcessor p;
        slowLoader (p, exports[run].buildDelay);
        hearBothPedals (p);

        // Live for as long as the host happened to play, ending with a change
        // whose build may still be under way at the re-activation.
        p.prepareToPlay (rate, blockSize);
        Rendered before;
        render (p, rate, 0, exports[run].liveBlocks, before);
        setPlain (p, ParameterIds::pedalAProfile, 4.0f);

        // The host's re-activation for the export.
        p.releaseResources();
        p.setNonRealtime (true);
        p.prepareToPlay (rate, blockSize);

        ASSERT_TRUE (renderWithin (60s, p, rate, 0, 30, rendered[run], [&] (int block) { hostChanges (p, block); if (block > 0) printf ("run %d block %d A %d B %d\n", (int) run, block - 1, p.loadedProfileA.load(), p.loadedProfileB.load()); }))
            << "an offline block never returned";
        EXPECT_EQ (p.loadedProfileA.load(), 11);
        EXPECT_EQ (p.loadedProfileB.load(), 12);
    }

    EXPECT_EQ (firstDifferingBlock (rendered[0], rendered[1]), -1);
}

// The build of an offline change runs out of memory: the block after the
// change returns and plays the old pair on both channels, and the next
// change is in place for the block after it.
TEST (OfflineRender, ABuildThatRunsOutOfMemoryLeavesTheOldPairForTheBlock)
{
    if (! testsupport::allocationCountingAvailable())
        GTEST_SKIP() << "allocation failures cannot be made in this build";

    constexpr double rate = 48000.0;

    for (const std::size_t failAt : { 1u, 300u })
    {
        SCOPED_TRACE (testing::Message() << "operator new number " << failAt << " fails");

        std::atomic<std::size_t> failInNextPass { 0 };
        std::atomic<bool> failedInPass { false };
        std::optional<testsupport::FailingAllocationScope> failing; // the loader thread's own

        Checkpoints checkpoints; // outlives the processor and its loader thread
        TolmeravinAudioProcessor offline, live;
        checkpoints.attach (offline, [&] (SyncPoint point)
        {
            if (point == SyncPoint::loaderPassStarted)
            {
                if (const auto n = failInNextPass.exchange (0); n != 0)
                    failing.emplace (n);
            }
            else if (point == SyncPoint::loaderPairBuilt && failing.has_value())
            {
                failedInPass = failing->failed();
                failing.reset();
                // The loader retries at once; its retry is held until the
                // block has run, which it must not wait for.
                checkpoints.arm (SyncPoint::loaderPassStarted);
            }
        });

        for (auto* p : { &offline, &live })
            hearBothPedals (*p);
        offline.setNonRealtime (true);
        for (auto* p : { &offline, &live })
            p->prepareToPlay (rate, blockSize);

        Rendered offlineOut, liveOut;
        render (offline, rate, 0, 4, offlineOut);
        render (live, rate, 0, 4, liveOut);

        // Block 4: a change whose build fails; the live reference has none.
        failInNextPass = failAt;
        ASSERT_TRUE (renderWithin (20s, offline, rate, 4, 1, offlineOut, [&] (int) {
            setPlain (offline, ParameterIds::pedalAProfile, 7.0f);
        })) << "the block after a failed build never returned";
        EXPECT_TRUE (failedInPass.load());
        checkpoints.release (SyncPoint::loaderPassStarted);
        render (live, rate, 4, 1, liveOut);

        // Block 5 on: the next change, whole.
        ASSERT_TRUE (renderWithin (20s, offline, rate, 5, 3, offlineOut, [&] (int block) {
            if (block == 5)
                setPlain (offline, ParameterIds::pedalAProfile, 9.0f);
        }));
        render (live, rate, 5, 3, liveOut, [&] (int block) {
            if (block == 5)
                setProfileAndWait (live, ParameterIds::pedalAProfile, 9);
        });

        EXPECT_EQ (firstDifferingBlock (offlineOut, liveOut), -1);
        EXPECT_EQ (offline.loadedProfileA.load(), 9);
    }
}

// Live, a block never waits: with the loader held after its build, the
// block after the change returns and plays the old profile. The processor
// was prepared offline before, so this also covers a host going back from
// offline to live between preparations.
TEST (OfflineRender, LiveBlocksNeverWaitForTheLoader)
{
    constexpr double rate = 48000.0;

    Checkpoints checkpoints; // outlives the processor and its loader thread
    TolmeravinAudioProcessor p, unchanged;
    checkpoints.attach (p);

    for (auto* processor : { &p, &unchanged })
        hearBothPedals (*processor);

    p.setNonRealtime (true);
    p.prepareToPlay (rate, blockSize);
    p.releaseResources();
    p.setNonRealtime (false);
    p.prepareToPlay (rate, blockSize);
    unchanged.prepareToPlay (rate, blockSize);

    Rendered out, unchangedOut;
    render (p, rate, 0, 3, out);
    render (unchanged, rate, 0, 4, unchangedOut);

    checkpoints.arm (SyncPoint::loaderPairBuilt);
    setPlain (p, ParameterIds::pedalAProfile, 7.0f);
    ASSERT_TRUE (checkpoints.waitUntilReached (SyncPoint::loaderPairBuilt));

    auto block = std::async (std::launch::async, [&] { render (p, rate, 3, 1, out); });
    const bool returned = block.wait_for (10s) == std::future_status::ready;
    checkpoints.release (SyncPoint::loaderPairBuilt);
    block.wait();

    EXPECT_TRUE (returned) << "a live block waited for the loader";
    EXPECT_EQ (firstDifferingBlock (out, unchangedOut), -1) << "the block played the old profile";
}

// A release while an offline block waits for a held build ends the wait.
TEST (OfflineRender, AReleaseEndsABlocksWait)
{
    constexpr double rate = 48000.0;

    Checkpoints checkpoints;
    TolmeravinAudioProcessor p;
    checkpoints.attach (p);
    hearBothPedals (p);
    p.setNonRealtime (true);
    p.prepareToPlay (rate, blockSize);

    checkpoints.arm (SyncPoint::loaderPairBuilt);
    setPlain (p, ParameterIds::pedalAProfile, 7.0f);
    ASSERT_TRUE (checkpoints.waitUntilReached (SyncPoint::loaderPairBuilt));

    Rendered out;
    auto block = std::async (std::launch::async, [&] { render (p, rate, 0, 1, out); });
    EXPECT_EQ (block.wait_for (100ms), std::future_status::timeout) << "the block did not wait for the build";

    p.releaseResources();
    const bool returned = block.wait_for (10s) == std::future_status::ready;
    checkpoints.release (SyncPoint::loaderPairBuilt);
    block.wait();

    EXPECT_TRUE (returned) << "the release did not end the wait";
    EXPECT_EQ (p.loadedProfileA.load(), 16) << "nothing is installed after the release";
}
