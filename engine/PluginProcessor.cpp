#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "ResamplingNAM.h"

#include <nam/activations.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace
{
// The work buffers and the noise gate always hold at least this many samples
// per channel; longer host blocks are processed in chunks of the buffer size.
constexpr int minimumWorkBufferSize = 4096;

// ... and at most this many, whatever maximum block size the host announces:
// the chain runs longer blocks in chunks, so a larger buffer gains nothing.
constexpr int maximumWorkBufferSize = 8192;

} // namespace

TolmeravinAudioProcessor::TolmeravinAudioProcessor()
    // The framework's default buses (stereo "Input" and "Output"), but active
    // from the start: a host that does not activate them itself would
    // otherwise hand us no channels at all.
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      juce::Thread ("Veltramond A2 model loader"),
      parameters (*this, nullptr, "PARAMS", createParameterLayout())
{
    // Once per process: the remaining architecture parsers. The static's
    // thread-safe initialisation makes concurrent first constructors wait.
    static const bool architecturesRegistered = registerModelArchitectures();
    juce::ignoreUnused (architecturesRegistered);

    nam::activations::Activation::enable_fast_tanh();

    noiseGateTrigger.AddListener (&noiseGateGain);

    parameters.addParameterListener (ParameterIds::pedalAProfile, this);
    parameters.addParameterListener (ParameterIds::pedalBProfile, this);

    Preparation initial;
    allocateBuffers (initial, minimumWorkBufferSize);
    prepareNoiseGate ((std::size_t) minimumWorkBufferSize);
    takeWorkBuffers (initial);

    // The loader does not start when the system's thread or address-space
    // limits are reached. The processor then plays what each preparation
    // builds, and an offline block, which asks isThreadRunning(), does not
    // wait for a loader that is not there.
    const bool loaderStarted = startThread();
    juce::ignoreUnused (loaderStarted);
}

TolmeravinAudioProcessor::~TolmeravinAudioProcessor()
{
    parameters.removeParameterListener (ParameterIds::pedalAProfile, this);
    parameters.removeParameterListener (ParameterIds::pedalBProfile, this);

    prepared = false;
    raiseModelGeneration();
    dropModelRequests();

    // The loader must be gone before any model, buffer or lock it uses.
    signalThreadShouldExit();
    notify();
    stopThread (10000);
}

void TolmeravinAudioProcessor::allocateBuffers (Preparation& next, int numSamples)
{
    const auto n = static_cast<std::size_t> (std::clamp (numSamples, 1, maximumWorkBufferSize));

    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        next.mainBuffers[ch].assign (n, 0.0);
        next.wetBuffersA[ch].assign (n, 0.0);
        next.wetBuffersB[ch].assign (n, 0.0);
        next.delayedDryBuffers[ch].assign (n, 0.0);
    }
}

void TolmeravinAudioProcessor::prepareNoiseGate (std::size_t numSamples)
{
    // The gate is sized with the buffers, so it never allocates in Process.
    // Each of its Prepare calls changes nothing when it fails, and a gate
    // larger than the buffers only holds room it does not use.
    noiseGateTrigger.Prepare (2, numSamples);
    noiseGateGain.Prepare (2, numSamples);
}

void TolmeravinAudioProcessor::takeWorkBuffers (Preparation& next) noexcept
{
    mainBuffers.swap (next.mainBuffers);
    wetBuffersA.swap (next.wetBuffersA);
    wetBuffersB.swap (next.wetBuffersB);
    delayedDryBuffers.swap (next.delayedDryBuffers);

    for (std::size_t ch = 0; ch < 2; ++ch)
        gateChannelPointers[ch] = mainBuffers[ch].data();
}

void TolmeravinAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Loader work under way is refused if it tries to install while this
    // runs, and after a new preparation by its older generation; requests
    // made so far are for models that are about to be replaced.
    prepared = false;
    dropModelRequests();

    requestedProfileA = readProfileParameter (ParameterIds::pedalAProfile);
    requestedProfileB = readProfileParameter (ParameterIds::pedalBProfile);

    // Nothing may escape into the host. Every size is bounded, so only a
    // machine out of memory fails here; the processor then stays as the last
    // preparation left it (rate, buffers, delays, models and the latency the
    // host was told, all of a piece), prepared again if it was ever prepared.
    std::unique_ptr<Preparation> next;

    try
    {
        next = std::make_unique<Preparation>();

        // A rate the host may hand us that is unusable (0, negative, NaN,
        // infinite, or outside the rates the model wrapper runs at) is run
        // as 48 kHz, the models' own rate, so no coefficient, window length
        // or buffer size can get out of hand.
        next->sampleRate = ResamplingNAM::usableHostSampleRate (sampleRate);
        next->blockSize = std::clamp (maximumExpectedSamplesPerBlock, 1, maximumWorkBufferSize);
        buildPreparation (*next);
    }
    catch (...)
    {
        next.reset();
    }

    if (next != nullptr)
    {
        takePreparation (*next);
        settleOnSilence();
    }

    prepared = hasPreparation;

    // A profile that moved while the models were built, or that a failed
    // preparation did not build, goes to the loader.
    requestProfilesThatMoved();
}

void TolmeravinAudioProcessor::buildPreparation (Preparation& next)
{
    const double rate = next.sampleRate;
    const int workSize = std::max (next.blockSize, minimumWorkBufferSize);

    // One value for the dry lines, the bypass lines and the host, and the
    // delay the wet path really has: a measurement that runs out of memory
    // fails the preparation rather than leave the dry path on an estimate.
    next.pedalLatency = std::clamp (ResamplingNAM::Resampler::getMeasuredLatencySamples (rate), 0, DryDelayLine::capacity);

    // Both pedals are built here, on the caller's thread, so that playback
    // starts with models in place.
    next.profileA = ProfileCatalogue::clampIndex (requestedProfileA.load());
    next.profileB = ProfileCatalogue::clampIndex (requestedProfileB.load());
    next.modelsA = buildModelPair (next.profileA, rate, next.blockSize);
    next.modelsB = buildModelPair (next.profileB, rate, next.blockSize);

    for (const auto* pair : { &next.modelsA, &next.modelsB })
        if (! isComplete (*pair))
            throw std::bad_alloc(); // the built-in profiles always build, given memory

    allocateBuffers (next, workSize);

    const auto numLines = (size_t) std::max ({ 2, getTotalNumInputChannels(), getTotalNumOutputChannels() });
    next.bypassDelays.resize (numLines);

    // At most 0.3 s of the highest usable rate.
    const auto rmsWindow = static_cast<std::size_t> (std::max (1.0, std::round (0.3 * rate)));
    for (auto* meters : { &next.inputRmsMeters, &next.outputRmsMeters })
        for (auto& meter : *meters)
            meter.setWindowLength (rmsWindow);

    // 20 Hz (at absurdly low host rates, below half the rate), Butterworth.
    const double outputCorner = std::min (20.0, 0.45 * rate);
    for (auto& filter : next.outputHighPass)
        filter.setHighPass (rate, outputCorner, juce::MathConstants<double>::sqrt2 / 2.0);

    // Last, since it is the one piece prepared in place: large enough for
    // the old buffers and the new.
    prepareNoiseGate (std::max ((std::size_t) workSize, mainBuffers[0].size()));
}

void TolmeravinAudioProcessor::takePreparation (Preparation& next)
{
    const double rate = next.sampleRate;

    currentSampleRate = rate;
    currentBlockSize = next.blockSize;

    // The rate, size and generation in one value: a loader pass that builds
    // under the new generation builds for the new rate and size.
    publishLoaderTarget (rate, next.blockSize);
    reachSyncPoint (SyncPoint::prepareTargetPublished);

    dropModelRequests();

    takeWorkBuffers (next);
    bypassDelays.swap (next.bypassDelays);

    noiseGateTrigger.SetSampleRate (rate);

    for (auto& filter : tightFilters)
        filter.x1 = filter.x2 = filter.y1 = filter.y2 = 0.0;
    lastTight = -1.0f;
    updateTightFilter();

    std::swap (outputHighPass, next.outputHighPass);

    for (auto& stage : toneStages)
        for (auto& filter : stage)
            filter.s1 = filter.s2 = 0.0f;
    lastToneSampleRate = -1.0;
    updateToneStack();

    inputRmsMeters.swap (next.inputRmsMeters);
    outputRmsMeters.swap (next.outputRmsMeters);

    installModelPair (pedalAModelOwners, pedalAModels, next.modelsA);
    loadedProfileA = next.profileA;
    installModelPair (pedalBModelOwners, pedalBModels, next.modelsB);
    loadedProfileB = next.profileB;

    setPathDelays (next.pedalLatency);
    reportLatency();

    hasPreparation = true;
}

void TolmeravinAudioProcessor::requestProfilesThatMoved()
{
    requestedProfileA = readProfileParameter (ParameterIds::pedalAProfile);
    requestedProfileB = readProfileParameter (ParameterIds::pedalBProfile);

    if (requestedProfileA.load() != loadedProfileA.load() && prepared.load())
        requestModelReload (pedalARequestBit);
    if (requestedProfileB.load() != loadedProfileB.load() && prepared.load())
        requestModelReload (pedalBRequestBit);
}

void TolmeravinAudioProcessor::releaseResources()
{
    // Models, buffers and filters stay; only the loader is held back.
    prepared = false;
    raiseModelGeneration();
    dropModelRequests();
    notify();
}

bool TolmeravinAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Stereo only: a host that is declined keeps stereo buses and feeds a mono track through them.
    return layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo()
           && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

int TolmeravinAudioProcessor::profileIndexFromValue (float value) noexcept
{
    // NaN and anything outside the catalogue land on its ends, so a stored
    // request always names a profile that can be built and then counts as loaded.
    if (! (value >= 0.0f))
        return 0;
    if (value >= static_cast<float> (ProfileCatalogue::numProfiles - 1))
        return ProfileCatalogue::numProfiles - 1;
    return ProfileCatalogue::clampIndex (ProfileCatalogue::indexFromValue (value));
}

int TolmeravinAudioProcessor::readProfileParameter (const char* parameterId) const
{
    const auto* value = parameters.getRawParameterValue (parameterId);
    return profileIndexFromValue (value != nullptr ? value->load() : 0.0f);
}

const juce::String TolmeravinAudioProcessor::getName() const { return "VELTRAMOND"; }

double TolmeravinAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool TolmeravinAudioProcessor::acceptsMidi() const { return false; }
bool TolmeravinAudioProcessor::producesMidi() const { return false; }
bool TolmeravinAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* TolmeravinAudioProcessor::createEditor()
{
    return new TolmeravinAudioProcessorEditor (*this);
}

bool TolmeravinAudioProcessor::hasEditor() const { return true; }

int TolmeravinAudioProcessor::getNumPrograms() { return 1; }
int TolmeravinAudioProcessor::getCurrentProgram() { return 0; }
void TolmeravinAudioProcessor::setCurrentProgram (int) {}

const juce::String TolmeravinAudioProcessor::getProgramName (int index)
{
    // The VST3 wrapper publishes the single program in a program list, and
    // hosts' conformance checks reject a program without a name.
    return index == 0 ? juce::String ("Default") : juce::String();
}

void TolmeravinAudioProcessor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TolmeravinAudioProcessor();
}
