// Rendering offline (a host's export, bounce or freeze): a profile change is
// in place for the block after it, whatever the loader's speed, and the
// output depends only on the input and on the changes at their block
// positions. Live, a block never waits for the loader.

#include "support/AllocationCounter.h"
#include "ProcessorTestSupport.h"

#include <ParameterIds.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace processortest;
using namespace std::chrono_literals;

namespace
{
constexpr int blockSize = 256;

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

// The process's mapped address space in bytes (VmSize), or 0 when unknown.
rlim_t mappedBytes()
{
    std::ifstream statm ("/proc/self/statm");
    unsigned long long pages = 0;

    if (! (statm >> pages))
        return 0;

    return (rlim_t) pages * (rlim_t) sysconf (_SC_PAGESIZE);
}

// Constructs a processor while the address space may grow by only a few MiB:
// room for the constructor's own allocations, none for a thread's stack (the
// system's default of 8 MiB). glibc hands a new thread a stack cached from
// one that has ended when it has one, so threads that park on every cached
// stack are started first: the loader's stack must then be mapped afresh.
// Null when the processor could not be constructed under the limit.
std::unique_ptr<TolmeravinAudioProcessor> constructWithoutRoomForAThread()
{
    constexpr int parkedThreads = 16; // glibc caches up to 40 MiB of stacks
    constexpr rlim_t headroom = 4 * 1024 * 1024;

    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::vector<std::thread> parked;

    for (int i = 0; i < parkedThreads; ++i)
        parked.emplace_back ([&] {
            std::unique_lock<std::mutex> lock (mutex);
            released.wait (lock, [&] { return release; });
        });

    std::unique_ptr<TolmeravinAudioProcessor> processor;
    rlimit original {};

    if (const auto mapped = mappedBytes(); mapped != 0 && getrlimit (RLIMIT_AS, &original) == 0)
    {
        rlimit limited = original;
        limited.rlim_cur = std::min (original.rlim_cur, mapped + headroom);

        if (setrlimit (RLIMIT_AS, &limited) == 0)
        {
            try
            {
                processor = std::make_unique<TolmeravinAudioProcessor>();
            }
            catch (const std::bad_alloc&)
            {
            }

            setrlimit (RLIMIT_AS, &original);
        }
    }

    {
        const std::lock_guard<std::mutex> lock (mutex);
        release = true;
    }
    released.notify_all();

    for (auto& thread : parked)
        thread.join();

    return processor;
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
// Of the two changes before one block, the second lands before the loader
// has read the profile in one export, and while it builds the first in the
// other, so that pass ends with pedal A moved on: only pedal A may be built
// again then, or pedal B would restart its history in one export alone.
TEST (OfflineRender, TwoRendersAreBitIdenticalWhateverTheLoadersSpeed)
{
    constexpr double rate = 44100.0;
    const auto restored = stateWith (2, 12);

    const auto hostChanges = [&] (TolmeravinAudioProcessor& p, Checkpoints& checkpoints, SyncPoint holdAt, int block)
    {
        switch (block)
        {
            case 3: setPlain (p, ParameterIds::pedalAProfile, 7.0f); break;
            case 8: setPlain (p, ParameterIds::pedalBProfile, 12.0f); break;
            case 13: p.setStateInformation (restored.data(), (int) restored.size()); break;
            case 18:
                checkpoints.arm (holdAt);
                setPlain (p, ParameterIds::pedalAProfile, 9.0f);
                EXPECT_TRUE (checkpoints.waitUntilReached (holdAt));
                setPlain (p, ParameterIds::pedalAProfile, 11.0f);
                checkpoints.release (holdAt);
                break;
            case 23: setPlain (p, ParameterIds::pedalAProfile, 11.0f); break;
            default: break;
        }
    };

    const struct
    {
        std::chrono::milliseconds buildDelay;
        int liveBlocks;
        SyncPoint secondChangeAt;
    } exports[] = { { 0ms, 3, SyncPoint::loaderPassStarted }, { 120ms, 17, SyncPoint::loaderPairBuilt } };

    Rendered rendered[2];

    for (std::size_t run = 0; run < 2; ++run)
    {
        Checkpoints checkpoints; // outlives the processor and its loader thread
        TolmeravinAudioProcessor p;
        const Checkpoints::OpenAtExit openAtExit (checkpoints);
        checkpoints.attach (p);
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

        ASSERT_TRUE (renderWithin (60s, p, rate, 0, 30, rendered[run], [&] (int block) {
            hostChanges (p, checkpoints, exports[run].secondChangeAt, block);
        })) << "an offline block never returned";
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
        const Checkpoints::OpenAtExit openAtExit (checkpoints); // before the processors go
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
    const Checkpoints::OpenAtExit openAtExit (checkpoints);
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
    const Checkpoints::OpenAtExit openAtExit (checkpoints);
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

// The loader thread could not be started (the address space was full when the
// processor was constructed). An offline block after a profile change does
// not wait for a build that nothing will do: it returns and plays the models
// in place, and the next preparation builds the new profile.
TEST (OfflineRender, WithoutALoaderThreadABlockDoesNotWait)
{
    if (! testsupport::allocationCountingAvailable())
        GTEST_SKIP() << "the sanitizers' reserved address space leaves no limit to set";

    constexpr double rate = 48000.0;

    // A first processor sets up what every construction shares, so that the
    // limited one needs only its own allocations.
    {
        const TolmeravinAudioProcessor warmUp;
    }

    auto p = constructWithoutRoomForAThread();
    if (p == nullptr)
        GTEST_SKIP() << "the processor could not be constructed under the address-space limit";
    if (p->isThreadRunning())
        GTEST_SKIP() << "the address-space limit did not keep the loader thread from starting";

    TolmeravinAudioProcessor reference;

    for (auto* processor : { p.get(), &reference })
        hearBothPedals (*processor);
    p->setNonRealtime (true);
    for (auto* processor : { p.get(), &reference })
        processor->prepareToPlay (rate, blockSize);

    Rendered out, referenceOut;
    ASSERT_TRUE (renderWithin (20s, *p, rate, 0, 4, out, [&] (int block) {
        if (block == 1)
            setPlain (*p, ParameterIds::pedalAProfile, 7.0f);
    })) << "an offline block waited for a loader that is not running";
    render (reference, rate, 0, 4, referenceOut);

    EXPECT_EQ (p->pendingModelRequests.made(), 1) << "the change was requested";
    EXPECT_EQ (firstDifferingBlock (out, referenceOut), -1) << "the blocks played the models in place";

    p->releaseResources();
    p->prepareToPlay (rate, blockSize);
    EXPECT_EQ (p->loadedProfileA.load(), 7) << "the next preparation builds the new profile";
}

// Another thread steps pedal B's profile every 40 ms, faster than the loader
// builds. Each offline block waits only for the requests made before it
// began: at most for the pass under way and one more, never for the changes
// that keep arriving while it waits.
TEST (OfflineRender, ABlockWaitsOnlyForTheRequestsMadeBeforeIt)
{
    constexpr double rate = 48000.0;
    constexpr int passesWhileStepping = 20;
    using Clock = std::chrono::steady_clock;

    std::atomic<int> passesEnded { 0 };
    std::atomic<Clock::duration::rep> longestPass { 0 };
    Clock::time_point passStart; // the loader's alone

    TolmeravinAudioProcessor p;
    slowLoader (p, 100ms);
    p.syncPointForTests = [&] (SyncPoint point)
    {
        if (point == SyncPoint::loaderPassStarted)
            passStart = Clock::now();

        if (point == SyncPoint::loaderPassEnded)
        {
            const auto length = (Clock::now() - passStart).count();
            if (length > longestPass.load())
                longestPass = length;
            ++passesEnded;
        }
    };

    hearBothPedals (p);
    p.setNonRealtime (true);
    p.prepareToPlay (rate, blockSize);

    std::atomic<bool> stepping { true };
    auto stepper = std::async (std::launch::async, [&] {
        const auto end = Clock::now() + 60s; // bounds a loader that stops building
        for (int step = 0; passesEnded.load() < passesWhileStepping && Clock::now() < end; ++step)
        {
            setPlain (p, ParameterIds::pedalBProfile, step % 2 == 0 ? 12.0f : 5.0f);
            std::this_thread::sleep_for (40ms);
        }
        stepping = false;
    });

    Rendered out;
    Clock::duration longestBlock {};

    for (int block = 0; stepping.load(); ++block)
    {
        const auto start = Clock::now();
        ASSERT_TRUE (renderWithin (60s, p, rate, block, 1, out)) << "an offline block never returned";
        longestBlock = std::max (longestBlock, Clock::now() - start);
    }

    stepper.wait();
    ASSERT_GE (passesEnded.load(), passesWhileStepping) << "the loader stopped building";

    // Two passes, and a generous allowance for waking up on a loaded machine.
    using Milliseconds = std::chrono::duration<double, std::milli>;
    const auto bound = 2 * Clock::duration (longestPass.load()) + 500ms;
    EXPECT_LE (Milliseconds (longestBlock).count(), Milliseconds (bound).count())
        << "a block waited for changes made while it waited";
}
