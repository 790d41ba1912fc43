// The loader thread and the exchange of models with the audio thread.
//
// The audio thread never locks, allocates or frees: it raises activeBlocks,
// reads each model pointer once, and counts the block in completedBlocks when
// it is done. Whoever swaps models in (the loader, or the host's thread in
// prepareToPlay) does so under modelSwapLock and frees the replaced models
// itself, once the audio thread has left every block that may still use them.

#include "PluginProcessor.h"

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

    pendingModelRequests.fetch_or (bits);
    notify();
}

namespace
{
// A pedal whose model went bad is rebuilt at the loader's next look. When the
// rebuilt model goes bad as well (a profile that diverges on some input, a
// platform where it always does), each further rebuild waits twice as long
// as the one before, from this up to the longest wait; a pedal whose last
// rebuild is longer ago than twice that starts afresh.
constexpr juce::uint32 firstFailureBackoffMs = 250;
constexpr juce::uint32 longestFailureBackoffMs = 4000;

// The loader's own record of one pedal's rebuilds after failures.
struct FailureRebuilds
{
    bool pending = false;
    juce::uint32 backoffMs = 0;
    juce::uint32 lastRebuildMs = 0;

    // Whether a pending rebuild may run now; if so, it is recorded as done.
    bool takeIfDue (juce::uint32 nowMs) noexcept
    {
        if (! pending)
            return false;

        const auto sinceLast = nowMs - lastRebuildMs;

        if (backoffMs != 0 && sinceLast > 2 * longestFailureBackoffMs)
            backoffMs = 0;

        if (backoffMs != 0 && sinceLast < backoffMs)
            return false;

        pending = false;
        lastRebuildMs = nowMs;
        backoffMs = backoffMs == 0 ? firstFailureBackoffMs : std::min (2 * backoffMs, longestFailureBackoffMs);
        return true;
    }
};
} // namespace

void TolmeravinAudioProcessor::run()
{
    std::array<FailureRebuilds, 2> failures {};
    int failuresGeneration = modelGeneration.load();

    while (! threadShouldExit())
    {
        const int requests = pendingModelRequests.exchange (0);

        // A new preparation (or a release) raised the generation: both pedals
        // start afresh.
        if (const int generation = modelGeneration.load(); generation != failuresGeneration)
        {
            failures = {};
            failuresGeneration = generation;
        }

        // Unprepared, nothing is built and requests lapse.
        if (! prepared.load())
        {
            wait (50);
            continue;
        }

        // A profile request builds the pedal anyway and forgets its failures;
        // a failure waits for its rebuild's turn.
        int bits = requests & (pedalARequestBit | pedalBRequestBit);
        const auto nowMs = juce::Time::getMillisecondCounter();

        for (std::size_t pedal = 0; pedal < 2; ++pedal)
        {
            const int requestBit = pedal == 0 ? pedalARequestBit : pedalBRequestBit;
            const int failedBit = pedal == 0 ? pedalAFailedBit : pedalBFailedBit;
            auto& failure = failures[pedal];

            if ((bits & requestBit) != 0)
                failure = {};
            else if ((requests & failedBit) != 0)
                failure.pending = true;

            if (failure.takeIfDue (nowMs))
                bits |= requestBit;
        }

        if (bits == 0)
        {
            wait (50);
            continue;
        }

        reachSyncPoint (SyncPoint::loaderPassStarted);

        // The generation first: prepareToPlay stores the rate and size before
        // it raises the generation, so a pass that sees the new generation
        // builds for the new rate and size.
        const int generation = modelGeneration.load();
        const double sampleRate = loaderSampleRate.load();
        const int maxBlockSize = loaderBlockSize.load();

        const auto loadPedal = [&] (int bit, std::atomic<int>& requested, std::atomic<int>& loaded,
                                    ModelOwners& owners, ModelPointers& models)
        {
            if ((bits & bit) == 0 || threadShouldExit())
                return;

            const int index = ProfileCatalogue::clampIndex (requested.load());
            auto pair = buildModelPair (index, sampleRate, maxBlockSize);

            if (loaderPairBuiltForTests)
                loaderPairBuiltForTests (pair);

            reachSyncPoint (SyncPoint::loaderPairBuilt);

            if (installModelPairIfCurrent (owners, models, pair, generation, index, requested, loaded))
                reportLatency();
            // A pair that was not installed is freed here, on this thread.
        };

        loadPedal (pedalARequestBit, requestedProfileA, loadedProfileA, pedalAModelOwners, pedalAModels);
        loadPedal (pedalBRequestBit, requestedProfileB, loadedProfileB, pedalBModelOwners, pedalBModels);

        reachSyncPoint (SyncPoint::loaderPassEnded);

        if (loadedProfileA.load() != requestedProfileA.load() || loadedProfileB.load() != requestedProfileB.load())
        {
            pendingModelRequests.fetch_or (pedalARequestBit | pedalBRequestBit);
            notify();
        }
    }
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
                             && modelGeneration.load() == generation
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

void TolmeravinAudioProcessor::setProfileA (int profileIndex, double sampleRate, int maxBlockSize)
{
    const int index = ProfileCatalogue::clampIndex (profileIndex);
    auto pair = buildModelPair (index, sampleRate, maxBlockSize);
    installModelPair (pedalAModelOwners, pedalAModels, pair);
    loadedProfileA = index;
    updateLatency();
}

void TolmeravinAudioProcessor::setProfileB (int profileIndex, double sampleRate, int maxBlockSize)
{
    const int index = ProfileCatalogue::clampIndex (profileIndex);
    auto pair = buildModelPair (index, sampleRate, maxBlockSize);
    installModelPair (pedalBModelOwners, pedalBModels, pair);
    loadedProfileB = index;
    updateLatency();
}
