// The loader thread and the exchange of models with the audio thread.
//
// The audio thread never locks, allocates or frees: it raises activeBlocks,
// reads each model pointer once, and counts the block in completedBlocks when
// it is done. Whoever swaps models in (the loader, or the host's thread in
// prepareToPlay) does so under modelSwapLock and frees the replaced models
// itself, once the audio thread has left every block that may still use them.

#include "PluginProcessor.h"

#include "RebuildBackoff.h"
#include "ResamplingNAM.h"

#include <algorithm>

TolmeravinAudioProcessor::ActiveBlockScope::ActiveBlockScope (std::atomic<int>& active,
                                                              std::atomic<int64_t>& completed) noexcept
    : activeBlocks (active), completedBlocks (completed)
{
    // A read-modify-write, like the swapper's read of activeBlocks: the two
    // are ordered in activeBlocks' modification order, so either the swapper
    // sees this block as active, or this block sees the new pointers.
    activeBlocks.fetch_add (1, std::memory_order_seq_cst);
}

TolmeravinAudioProcessor::ActiveBlockScope::~ActiveBlockScope()
{
    completedBlocks.fetch_add (1, std::memory_order_seq_cst);
    activeBlocks.fetch_sub (1, std::memory_order_seq_cst);
}

void TolmeravinAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    // Stored clamped: an index outside the catalogue could never become the
    // loaded one, and the loader would rebuild forever.
    const auto index = profileIndexFromValue (newValue);

    const auto handle = [this, index] (std::atomic<int>& requested, const std::atomic<int>& loaded,
                                       const ModelPointers& models, int bit)
    {
        requested = index;

        const bool modelsPresent = models[0].load (std::memory_order_acquire) != nullptr
                                   && models[1].load (std::memory_order_acquire) != nullptr;
        if (index == loaded.load() && modelsPresent)
            return;

        requestModelReload (bit);
    };

    if (parameterID == ParameterIds::pedalAProfile)
        handle (requestedProfileA, loadedProfileA, pedalAModels, pedalARequestBit);
    else if (parameterID == ParameterIds::pedalBProfile)
        handle (requestedProfileB, loadedProfileB, pedalBModels, pedalBRequestBit);
}

void TolmeravinAudioProcessor::requestModelReload (int bits)
{
    // Unprepared, nothing is built: the next prepareToPlay builds both pedals.
    if (! prepared.load())
        return;

    pendingModelRequests.make (bits);
    notify();
}

void TolmeravinAudioProcessor::ModelRequests::make (int bits) noexcept
{
    auto current = word.load();
    while (! word.compare_exchange_weak (current, (current | ((std::uint64_t) bits & bitsMask)) + oneRequest))
    {
    }
}

void TolmeravinAudioProcessor::ModelRequests::setBits (int bits) noexcept
{
    word.fetch_or ((std::uint64_t) bits & bitsMask);
}

TolmeravinAudioProcessor::ModelRequests::Taken TolmeravinAudioProcessor::ModelRequests::take() noexcept
{
    const auto previous = word.fetch_and (~bitsMask);
    return { (int) (previous & bitsMask), (std::int64_t) (previous >> countShift) };
}

int TolmeravinAudioProcessor::ModelRequests::load() const noexcept
{
    return (int) (word.load() & bitsMask);
}

std::int64_t TolmeravinAudioProcessor::ModelRequests::made() const noexcept
{
    return (std::int64_t) (word.load() >> countShift);
}

void TolmeravinAudioProcessor::markModelRequestsServed (int64_t count)
{
    {
        const std::lock_guard<std::mutex> lock (servedMutex);
        if (count > modelRequestsServed.load())
            modelRequestsServed.store (count);
    }

    servedCondition.notify_all();
}

void TolmeravinAudioProcessor::dropModelRequests()
{
    markModelRequestsServed (pendingModelRequests.take().made);
}

void TolmeravinAudioProcessor::waitForRequestedModels()
{
    // The count is read once: a request made while this block waits is for
    // a later block, and another thread that keeps making them must not
    // hold this one.
    const auto madeBeforeBlock = pendingModelRequests.made();
    const auto served = [this, madeBeforeBlock] { return modelRequestsServed.load() >= madeBeforeBlock; };

    if (served())
        return;

    // A loader that could not be started serves nothing: the block plays
    // the models in place rather than wait for ever.
    if (! isThreadRunning())
        return;

    // Bounded by the builds under way: the loader serves every request it
    // takes, whether or not its build succeeds, and everything when it
    // stops. A release or the destructor serves what it drops. Each of them
    // raises the count under the mutex and wakes this wait.
    std::unique_lock<std::mutex> lock (servedMutex);
    servedCondition.wait (lock, served);
}

TolmeravinAudioProcessor::LoaderTarget TolmeravinAudioProcessor::loaderTarget() const
{
    const juce::ScopedLock lock (loaderTargetLock);
    return target;
}

void TolmeravinAudioProcessor::publishLoaderTarget (double rate, int maxBlockSize)
{
    const juce::ScopedLock lock (loaderTargetLock);
    target = { rate, maxBlockSize, target.generation + 1 };
}

void TolmeravinAudioProcessor::raiseModelGeneration()
{
    const juce::ScopedLock lock (loaderTargetLock);
    ++target.generation;
}

std::uint32_t TolmeravinAudioProcessor::loaderMilliseconds() const
{
    return loaderClockForTests ? loaderClockForTests() : juce::Time::getMillisecondCounter();
}

bool TolmeravinAudioProcessor::isComplete (const ModelPair& pair) noexcept
{
    return pair[0] != nullptr && pair[1] != nullptr;
}

void TolmeravinAudioProcessor::run()
{
    std::array<RebuildBackoff, 2> schedules {};
    int schedulesGeneration = loaderTarget().generation;

    while (! threadShouldExit())
    {
        // The bits and the count of the requests they answer, in one step.
        const auto taken = pendingModelRequests.take();
        const int requests = taken.bits;
        const auto requestsTaken = taken.made;

        // A new preparation (or a release) raised the generation: both pedals
        // start afresh.
        if (const int generation = loaderTarget().generation; generation != schedulesGeneration)
        {
            schedules = {};
            schedulesGeneration = generation;
        }

        // Unprepared, nothing is built and requests lapse.
        if (! prepared.load())
        {
            markModelRequestsServed (requestsTaken);
            wait (50);
            continue;
        }

        int bits = 0;
        const auto nowMs = loaderMilliseconds();

        for (std::size_t pedal = 0; pedal < 2; ++pedal)
        {
            const int requestBit = pedal == 0 ? pedalARequestBit : pedalBRequestBit;
            const int failedBit = pedal == 0 ? pedalAFailedBit : pedalBFailedBit;

            if (schedules[pedal].shouldBuild (nowMs, (requests & requestBit) != 0, (requests & failedBit) != 0))
                bits |= requestBit;
        }

        if (bits == 0)
        {
            markModelRequestsServed (requestsTaken);
            reachSyncPoint (SyncPoint::loaderIdle);
            wait (50);
            continue;
        }

        reachSyncPoint (SyncPoint::loaderPassStarted);

        // One value for the pass, read once it has started: the generation
        // its builds are installed under, and the rate and size they are
        // built for.
        const auto buildTarget = loaderTarget();
        int incompleteBits = 0;

        const auto loadPedal = [&] (int bit, RebuildBackoff& schedule, std::atomic<int>& requested,
                                    std::atomic<int>& loaded, ModelOwners& owners, ModelPointers& models)
        {
            if ((bits & bit) == 0 || threadShouldExit())
                return;

            const int index = ProfileCatalogue::clampIndex (requested.load());
            auto pair = buildModelPair (index, buildTarget.sampleRate, buildTarget.blockSize);

            if (loaderPairBuiltForTests)
                loaderPairBuiltForTests (pair);

            reachSyncPoint (SyncPoint::loaderPairBuilt);

            // Half a pair is never installed: the pedal keeps its old pair
            // on both channels and the build is retried on the schedule.
            if (! isComplete (pair))
            {
                schedule.buildFailed();
                incompleteBits |= bit;
                return;
            }

            if (installModelPairIfCurrent (owners, models, pair, buildTarget.generation, index, requested, loaded))
                reportLatency();
            // A pair that was not installed is freed here, on this thread.
        };

        loadPedal (pedalARequestBit, schedules[0], requestedProfileA, loadedProfileA, pedalAModelOwners, pedalAModels);
        loadPedal (pedalBRequestBit, schedules[1], requestedProfileB, loadedProfileB, pedalBModelOwners, pedalBModels);

        reachSyncPoint (SyncPoint::loaderPassEnded);

        // A profile that moved on during the pass is built again at once; an
        // incomplete build waits for its turn instead. Only the pedal that
        // moved: a fresh copy of the other one's profile would restart its
        // model's history at a moment that depends on the loader's timing.
        // Requested before this pass is marked served, so an offline block
        // waits for it as well.
        int movedOn = 0;
        if (loadedProfileA.load() != requestedProfileA.load())
            movedOn |= pedalARequestBit;
        if (loadedProfileB.load() != requestedProfileB.load())
            movedOn |= pedalBRequestBit;
        movedOn &= ~incompleteBits;

        if (movedOn != 0)
            requestModelReload (movedOn);

        markModelRequestsServed (requestsTaken);
    }

    // Nothing is built any more: no block may wait for it.
    markModelRequestsServed (pendingModelRequests.made());
}

namespace
{
// Waits until no block that began before the swap can still hold a replaced
// pointer: the audio thread is outside its model section, or it has finished
// a block since the snapshot.
template <typename ShouldStop>
void waitForAudioThread (std::atomic<int>& activeBlocks, const std::atomic<int64_t>& completedBlocks,
                         int64_t snapshot, ShouldStop&& shouldStop)
{
    // activeBlocks is read with a read-modify-write, which always reads the
    // latest value: it is ordered against the audio thread's increment, and
    // when it comes first, that increment synchronises with it and the block
    // sees the pointers published before it. The lock's release alone would
    // not give this (a later read may pass an earlier store).
    const auto blockActive = [&activeBlocks] { return activeBlocks.fetch_add (0, std::memory_order_seq_cst) != 0; };

    while (blockActive()
           && completedBlocks.load (std::memory_order_seq_cst) == snapshot
           && ! shouldStop())
        juce::Thread::sleep (1);
}
} // namespace

bool TolmeravinAudioProcessor::installModelPairIfCurrent (ModelOwners& owners, ModelPointers& models, ModelPair& pair,
                                                          int generation, int profileIndex,
                                                          const std::atomic<int>& requestedProfile,
                                                          std::atomic<int>& loadedProfile)
{
    ModelOwners oldModels;
    int64_t snapshot = 0;

    {
        const juce::ScopedLock lock (modelSwapLock);

        const bool current = ! threadShouldExit()
                             && prepared.load()
                             && loaderTarget().generation == generation
                             && requestedProfile.load() == profileIndex;
        if (! current)
            return false;

        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            models[ch].store (pair[ch].get(), std::memory_order_release);
            oldModels[ch] = std::move (owners[ch]);
            owners[ch] = std::move (pair[ch]);
        }

        loadedProfile = profileIndex;
        // A read-modify-write, so the snapshot is ordered after the pointer stores above.
        snapshot = completedBlocks.fetch_add (0, std::memory_order_seq_cst);
    }

    waitForAudioThread (activeBlocks, completedBlocks, snapshot, [this] { return threadShouldExit(); });
    return true; // oldModels are freed here, outside the lock
}

void TolmeravinAudioProcessor::installModelPair (ModelOwners& owners, ModelPointers& models, ModelPair& pair)
{
    ModelOwners oldModels;
    int64_t snapshot = 0;

    {
        const juce::ScopedLock lock (modelSwapLock);

        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            models[ch].store (pair[ch].get(), std::memory_order_release);
            oldModels[ch] = std::move (owners[ch]);
            owners[ch] = std::move (pair[ch]);
        }

        // A read-modify-write, so the snapshot is ordered after the pointer stores above.
        snapshot = completedBlocks.fetch_add (0, std::memory_order_seq_cst);
    }

    waitForAudioThread (activeBlocks, completedBlocks, snapshot, [this] { return threadShouldExit(); });
}

void TolmeravinAudioProcessor::updateLatency()
{
    // Runs on the host's thread only (the synchronous setters), which owns
    // currentSampleRate and, while not prepared, the delay lines. While
    // prepared the lines keep their length, and the host is told what they hold.
    if (! prepared.load())
        setPathDelays (std::clamp (ResamplingNAM::Resampler::getLatencySamples (currentSampleRate),
                                   0, DryDelayLine::capacity));

    reportLatency();
}

void TolmeravinAudioProcessor::setPathDelays (int pedalLatency) noexcept
{
    // The chain delays by both pedals' dry lines; the host's bypass by
    // exactly the same, which is also what the host is told.
    pedalLatencySamples = pedalLatency;

    for (auto& pedal : dryDelays)
        for (auto& line : pedal)
            line.setLength (pedalLatency);

    for (auto& line : bypassDelays)
        line.setLength (2 * pedalLatency);
}

void TolmeravinAudioProcessor::reportLatency()
{
    // Both pedals run at the same rate and delay their dry path alike, so the
    // chain's latency is twice one pedal's. The framework tells the host only
    // when the value changes.
    const juce::ScopedLock lock (latencyLock);
    setLatencySamples (2 * pedalLatencySamples.load());
}

void TolmeravinAudioProcessor::setProfile (ModelOwners& owners, ModelPointers& models, std::atomic<int>& loadedProfile,
                                           int profileIndex, double sampleRate, int maxBlockSize)
{
    const int index = ProfileCatalogue::clampIndex (profileIndex);
    auto pair = buildModelPair (index, sampleRate, maxBlockSize);
    if (! isComplete (pair))
        return;
    installModelPair (owners, models, pair);
    loadedProfile = index;
    updateLatency();
}

void TolmeravinAudioProcessor::setProfileA (int profileIndex, double sampleRate, int maxBlockSize)
{
    setProfile (pedalAModelOwners, pedalAModels, loadedProfileA, profileIndex, sampleRate, maxBlockSize);
}

void TolmeravinAudioProcessor::setProfileB (int profileIndex, double sampleRate, int maxBlockSize)
{
    setProfile (pedalBModelOwners, pedalBModels, loadedProfileB, profileIndex, sampleRate, maxBlockSize);
}
