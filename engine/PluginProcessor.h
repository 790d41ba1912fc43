#pragma once

#include "ChainRest.h"
#include "DryDelayLine.h"
#include "Filters.h"
#include "LevelMeters.h"
#include "ParameterIds.h"
#include "ProfileCatalogue.h"

#include <dsp/noise_gate.h>
#include <nam/model_config.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class ResamplingNAM;

// The plug-in: one instance per plug-in instance in the host. Owns every piece
// of engine state and answers the framework's calls.
class TolmeravinAudioProcessor : public juce::AudioProcessor,
                                 public juce::AudioProcessorValueTreeState::Listener,
                                 public juce::Thread
{
public:
    using ModelPair = std::array<std::unique_ptr<ResamplingNAM>, 2>;
    using ModelOwners = std::array<std::unique_ptr<ResamplingNAM>, 2>;
    using ModelPointers = std::array<std::atomic<ResamplingNAM*>, 2>;

    TolmeravinAudioProcessor();
    ~TolmeravinAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    // The host's bypass: the dry signal, delayed by the same latency as the chain.
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    // setStateInformation, answering whether the state was taken: false when
    // it was refused or undone, and then nothing has changed.
    bool restoreState (const void* data, int sizeInBytes);

    // The largest saved-state text that setStateInformation reads. Ours is
    // thirteen parameters on one line, under 1 KiB; 64 KiB leaves room for
    // many times as many parameters, long escaped values or an indented copy,
    // and still bounds the reader's work: the costliest text of that size it
    // is handed (one value of nothing but character references, which it
    // appends one at a time) takes it a few milliseconds.
    static constexpr int maxStateTextBytes = 64 * 1024;
    // The deepest element nesting that setStateInformation reads. Ours is
    // two levels (the parameter tree and its parameters); eight leaves room
    // for nested trees a later version might add, and keeps the reader's
    // recursion, one call per level, shallow.
    static constexpr int maxStateElementDepth = 8;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    void run() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    static juce::StringArray getProfileNames();

    // Model building (never on the audio thread).
    static std::unique_ptr<ResamplingNAM> createModelForProfile (int profileIndex, double sampleRate, int blockSize);
    static ModelPair buildModelPair (int profileIndex, double sampleRate, int blockSize);
    static nlohmann::json loadProfileJson (int profileIndex);
    // Steps after the lookup: parse a model document's bytes, flatten, build,
    // wrap, reset and prewarm. Null for anything that cannot be built.
    static std::unique_ptr<ResamplingNAM> createModelFromText (const char* data, std::size_t size,
                                                               double sampleRate, int blockSize);
    static bool registerModelArchitectures();

    // Whether both channels of a pair have a model. A pair is installed
    // whole or not at all: half a pair would play one side only.
    static bool isComplete (const ModelPair& pair) noexcept;

    // Synchronous profile changes of one pedal; a pair that does not build
    // whole leaves the pedal as it was.
    void setProfileA (int profileIndex, double sampleRate, int blockSize);
    void setProfileB (int profileIndex, double sampleRate, int blockSize);

    void requestModelReload (int bits);

    // The end of a preparation: the chain runs on silence until every stage
    // has settled on it, then comes to rest there. Also for a caller that
    // has put models in place by hand, while no block is processed.
    void settleOnSilence();

    // 1 = pedal A, 2 = pedal B: build the pedal's requested profile.
    static constexpr int pedalARequestBit = 1;
    static constexpr int pedalBRequestBit = 2;
    // Raised by the audio thread when a pedal's model went bad: rebuild it,
    // with a growing wait when it keeps going bad.
    static constexpr int pedalAFailedBit = 4;
    static constexpr int pedalBFailedBit = 8;

    // Members, in declared order.
    MeterValues meterValues;
    juce::AudioProcessorValueTreeState parameters;

    ModelOwners pedalAModelOwners;
    ModelOwners pedalBModelOwners;
    ModelPointers pedalAModels {};
    ModelPointers pedalBModels {};

private:
    // Marks the audio thread's model-using section of a block, so that the
    // loader knows when replaced models are no longer in use.
    class ActiveBlockScope
    {
    public:
        ActiveBlockScope (std::atomic<int>& active, std::atomic<int64_t>& completed) noexcept;
        ~ActiveBlockScope();
        ActiveBlockScope (const ActiveBlockScope&) = delete;
        ActiveBlockScope& operator= (const ActiveBlockScope&) = delete;

    private:
        std::atomic<int>& activeBlocks;
        std::atomic<int64_t>& completedBlocks;
    };

    // Everything a preparation allocates, built before any of it is taken:
    // running out of memory part way leaves the processor as it was.
    struct Preparation
    {
        double sampleRate = 48000.0;
        int blockSize = 512;
        int pedalLatency = 0;
        std::array<std::vector<double>, 2> mainBuffers, wetBuffersA, wetBuffersB, delayedDryBuffers;
        std::vector<BypassDelayLine> bypassDelays;
        std::array<RmsMeter, 2> inputRmsMeters, outputRmsMeters;
        std::array<HighPassBiquad, 2> outputHighPass;
        int profileA = 0;
        int profileB = 0;
        ModelPair modelsA, modelsB;
    };

    // Builds the new rate's and size's pieces; throws when memory runs out.
    // Only the gate is prepared in place, for the larger of the old and new
    // buffers, so that it fits whichever of the two ends up in use.
    void buildPreparation (Preparation& next);
    static void allocateBuffers (Preparation& next, int numSamples);
    void prepareNoiseGate (std::size_t numSamples);
    // Takes a complete preparation: swaps and stores only, nothing that
    // allocates or throws.
    void takePreparation (Preparation& next);
    void takeWorkBuffers (Preparation& next) noexcept;
    // Sets both pedals' dry delay lines and the host-bypass lines to one
    // pedal's latency; only while not prepared.
    void setPathDelays (int pedalLatency) noexcept;
    void requestProfilesThatMoved();
    void processNoiseGate (double thresholdDb, int numChannels, int numSamples);

    // One snapshot of the models for a whole host block; the loader frees a
    // replaced model only after that block has been counted as completed.
    struct ModelSnapshot
    {
        std::array<ResamplingNAM*, 2> pedalA { nullptr, nullptr };
        std::array<ResamplingNAM*, 2> pedalB { nullptr, nullptr };
    };
    ModelSnapshot takeModelSnapshot() const noexcept;

    // A block that fits the work buffers, with the rest on exact silence:
    // on a resting channel, exact zeros are held up to its first sound, and
    // the channel runs from that sample on, coming to rest again at the first
    // check point at which every stage has settled. Each channel rests on its
    // own; the block is cut where the two differ. Where a channel starts and
    // stops depends only on the input, never on how the host cuts its blocks.
    // numOutputs is at most 2.
    void runChain (juce::AudioBuffer<float>& buffer, int numProcessed, int numOutputs, int n,
                   const ModelSnapshot& models);
    // The chain on a stretch of samples, from the input gain to the output
    // meters; held channels keep every stage as it is and play exact zeros,
    // while their resamplers turn on with the running channel's.
    using ChannelFlags = std::array<bool, 2>;
    void processChain (juce::AudioBuffer<float>& buffer, int numProcessed, int numOutputs, int n,
                       const ModelSnapshot& models, ChannelFlags held);
    // A stretch of exact silence on resting channels leaves every stage as
    // it is and plays exact zeros.
    void holdRest (juce::AudioBuffer<float>& buffer, int numProcessed, int numOutputs, int n) noexcept;
    // The first sample from `from` on at which the input is not exact
    // silence; `to` when there is none.
    static int findFirstSound (const float* input, int from, int to) noexcept;
    // Whether what a channel's models still hear of the music is negligible.
    bool modelsHearSilence (int channel) const noexcept;
    void updateInputMeters (int numProcessed, int n) noexcept;
    void updateOutputMeters (const juce::AudioBuffer<float>& buffer, int outs, int n) noexcept;
    void updateTightFilter();
    void updateToneStack();

    // Also records profileIndex in loadedProfile, under the same lock as the
    // test, so a concurrent prepareToPlay can never be overwritten with a stale index.
    bool installModelPairIfCurrent (ModelOwners& owners, ModelPointers& models, ModelPair& pair,
                                    int generation, int profileIndex, const std::atomic<int>& requestedProfile,
                                    std::atomic<int>& loadedProfile);
    void installModelPair (ModelOwners& owners, ModelPointers& models, ModelPair& pair);
    // One pedal's synchronous profile change.
    void setProfile (ModelOwners& owners, ModelPointers& models, std::atomic<int>& loadedProfile,
                     int profileIndex, double sampleRate, int maxBlockSize);
    void updateLatency();
    void reportLatency();

    // Raises modelRequestsServed to at least count and wakes an offline wait.
    void markModelRequestsServed (int64_t count);
    // Drops the pending requests (a preparation or a release) and serves them.
    void dropModelRequests();
    // Rendering offline, a block starts only once every request made before
    // it began has been served, so profile changes take effect at the block
    // after them whatever the loader's speed; requests made while it waits
    // are for later blocks. Without a running loader it does not wait.
    // Called before the block's model section, never inside it: the loader
    // may be waiting for that section to end.
    void waitForRequestedModels();

    // A profile parameter's value as a catalogue index, clamped to 0..19.
    static int profileIndexFromValue (float value) noexcept;
    int readProfileParameter (const char* parameterId) const;

    std::array<std::vector<double>, 2> mainBuffers;
    std::array<std::vector<double>, 2> wetBuffersA;
    std::array<std::vector<double>, 2> wetBuffersB;
    std::array<std::vector<double>, 2> delayedDryBuffers;
    DryDelayLine dryDelays[2][2];
    std::array<double*, 2> gateChannelPointers { nullptr, nullptr };
    std::array<RmsMeter, 2> inputRmsMeters;
    std::array<RmsMeter, 2> outputRmsMeters;
    dsp::noise_gate::Trigger noiseGateTrigger;
    dsp::noise_gate::Gain noiseGateGain;
    std::array<HighPassBiquad, 2> tightFilters;
    ToneBiquad toneStages[3][2];
    std::array<HighPassBiquad, 2> outputHighPass;
    double currentSampleRate = 44100.0;
    int currentBlockSize = 512;
    // Whether a preparation has been taken; a failed prepareToPlay then
    // leaves the processor prepared as that one left it.
    bool hasPreparation = false;
    float lastTight = -1.0f;
    float lastTone = -1000.0f;
    float lastMid = -1000.0f;
    float lastShape = -1.0f;
    double lastToneSampleRate = -1.0;

    // Rest (audio thread, and prepareToPlay while unprepared). A preparation
    // leaves the chain at rest, on the state that a long silence settles it
    // to; while the input is exact digital silence nothing moves: not the
    // filters, the gate, the delay lines or the models' histories, and a
    // resting channel plays exact zeros. So however much silence a host runs
    // before the audio, and wherever in a block the audio starts, it comes
    // out the same.
    ChainRest chainRest;
    // Set while settleOnSilence runs the chain: the gate follows the silence
    // whether or not it is switched on, and the meters are left alone.
    bool settling = false;
    // What the models may still hear of the music when a channel rests:
    // through two high-gain pedals, far less than the rest's output bound.
    // At the tight filter's lowest corner this takes some seconds after loud
    // music.
    static constexpr double restModelInputLimit = 1.0e-12;
    // A preparation runs silence until the chain rests, or for at most this
    // many settling times, and then rests anyway.
    static constexpr int restSettleAttempts = 4;

public:
    // Shared with the loader thread and the tests.
    std::atomic<bool> prepared { false };
    std::atomic<int> requestedProfileA { -1 };
    std::atomic<int> requestedProfileB { -1 };
    std::atomic<int> loadedProfileA { -1 };
    std::atomic<int> loadedProfileB { -1 };
    std::atomic<int> activeBlocks { 0 };
    std::atomic<int64_t> completedBlocks { 0 };

    // The loader's pending request bits and the count of requests made, in
    // one atomic word: a request sets its bits and is counted in one step,
    // and the loader takes the bits together with the count they answer, so
    // no request can be counted as taken before its bits are.
    class ModelRequests
    {
    public:
        struct Taken
        {
            int bits = 0;
            std::int64_t made = 0;
        };

        // Sets the bits and counts one request.
        void make (int bits) noexcept;
        // Sets the bits without counting a request: a model that went bad
        // while playing live, which no block waits for. One lock-free
        // read-modify-write, for the audio thread.
        void setBits (int bits) noexcept;
        // Clears the bits; returns them with the count of requests made up
        // to that moment, every one of which had its bits among them.
        Taken take() noexcept;
        // The pending bits, and the count of requests made so far.
        int load() const noexcept;
        std::int64_t made() const noexcept;

    private:
        static constexpr int countShift = 8; // the bits live below it
        static constexpr std::uint64_t bitsMask = (std::uint64_t { 1 } << countShift) - 1;
        static constexpr std::uint64_t oneRequest = std::uint64_t { 1 } << countShift;

        std::atomic<std::uint64_t> word { 0 };
        static_assert (std::atomic<std::uint64_t>::is_always_lock_free);
    };

    ModelRequests pendingModelRequests;

    // The loader raises modelRequestsServed to the count it took with the
    // bits, once it has dealt with them (installed, refused, failed, or found
    // nothing to build). A preparation or a release, which drop the pending
    // bits, serve what they dropped.
    std::atomic<int64_t> modelRequestsServed { 0 };

    // What the loader builds for: the rate and block size of the preparation
    // in force, and the generation its builds are installed under. A
    // preparation, a release and the destructor raise the generation; a
    // build begun under another generation is not installed. Written and
    // read whole, so a reader never sees one field new and another old.
    struct LoaderTarget
    {
        double sampleRate = 44100.0;
        int blockSize = 512;
        int generation = 0;
    };
    LoaderTarget loaderTarget() const;

    // Points where the loader and prepareToPlay call syncPointForTests, so
    // that a test can hold one thread there while another runs. Unset in the
    // plug-in; a test sets it before the processor is first prepared.
    enum class SyncPoint
    {
        loaderPassStarted,      // work taken, nothing read yet
        loaderPairBuilt,        // before the conditional install
        loaderPassEnded,        // after both pedals
        loaderIdle,             // prepared, nothing due: about to wait for a request or the next look
        prepareTargetPublished, // prepareToPlay, right after the new target is published, before it installs
    };
    std::function<void (SyncPoint)> syncPointForTests;

    // The loader's millisecond clock, for its rebuild schedule. Unset in the
    // plug-in, which uses the system's millisecond counter; a test sets it
    // before the processor is first prepared.
    std::function<std::uint32_t()> loaderClockForTests;

    // Called by the loader with each pair it has built, before the install,
    // so that a test can put models of its own in. Unset in the plug-in.
    std::function<void (ModelPair&)> loaderPairBuiltForTests;

private:
    void reachSyncPoint (SyncPoint point) const
    {
        if (syncPointForTests)
            syncPointForTests (point);
    }

    juce::CriticalSection modelSwapLock;

    // Publishes a new target: the given rate and size under a new generation.
    void publishLoaderTarget (double rate, int maxBlockSize);
    // Raises the generation and keeps the rate and size.
    void raiseModelGeneration();
    std::uint32_t loaderMilliseconds() const;

    // Taken only by the host's threads and the loader, never by the audio
    // thread. May be taken inside modelSwapLock, never the other way round.
    mutable juce::CriticalSection loaderTargetLock;
    LoaderTarget target;

    // One pedal's latency at the rate of the last prepareToPlay; the loader
    // thread reports from this, never from currentSampleRate.
    std::atomic<int> pedalLatencySamples { 0 };
    // Serialises latency reports from the host's thread and the loader.
    juce::CriticalSection latencyLock;

    // Where an offline block waits for the loader. Taken only by the loader
    // (briefly, to publish what it served) and by a block rendered offline;
    // never held while waiting for anything else.
    std::mutex servedMutex;
    std::condition_variable servedCondition;

    //==========================================================================
    // Audio path (ProcessingChain.cpp)

    // The parameters the chain reads, looked up once at construction.
    struct ChainParameters
    {
        std::atomic<float>* input = nullptr;
        std::atomic<float>* gateActive = nullptr;
        std::atomic<float>* gateThreshold = nullptr;
        std::atomic<float>* tight = nullptr;
        std::atomic<float>* pedalABypass = nullptr;
        std::atomic<float>* pedalBBypass = nullptr;
        std::atomic<float>* pedalAMix = nullptr;
        std::atomic<float>* tone = nullptr;
        std::atomic<float>* mid = nullptr;
        std::atomic<float>* shape = nullptr;
        std::atomic<float>* output = nullptr;
    };
    static ChainParameters findChainParameters (juce::AudioProcessorValueTreeState& state);

    ChainParameters chainParameters = findChainParameters (parameters);

    // The host's bypass delays the input by the chain's latency; processBlock
    // keeps these lines fed so that switching bypass keeps the timing.
    std::vector<BypassDelayLine> bypassDelays = std::vector<BypassDelayLine> (2);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TolmeravinAudioProcessor)
};

// Free helpers of model building.
nlohmann::json flattenSlimmableContainer (nlohmann::json document);
void setSlimmableSizeIfSlimmable (const std::unique_ptr<nam::DSP>& model);
void registerConfigParserIfAbsent (const std::string& architecture, nam::ConfigParserFunction parser);
