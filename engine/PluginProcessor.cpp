#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "ResamplingNAM.h"

#include <nam/activations.h>

#include <algorithm>
#include <cmath>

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

    allocateBuffers (minimumWorkBufferSize);

    startThread();
}

TolmeravinAudioProcessor::~TolmeravinAudioProcessor()
{
    parameters.removeParameterListener (ParameterIds::pedalAProfile, this);
    parameters.removeParameterListener (ParameterIds::pedalBProfile, this);

    prepared = false;
    ++modelGeneration;
    pendingModelRequests = 0;

    // The loader must be gone before any model, buffer or lock it uses.
    signalThreadShouldExit();
    notify();
    stopThread (10000);
}

void TolmeravinAudioProcessor::allocateBuffers (int numSamples)
{
    const auto n = static_cast<std::size_t> (std::clamp (numSamples, 1, maximumWorkBufferSize));

    // Everything is allocated before anything changes, so running out of
    // memory here leaves the buffers, the gate and its channel pointers as
    // they were, all of one length.
    std::array<std::vector<double>, 2> main, wetA, wetB, delayedDry;

    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        main[ch].assign (n, 0.0);
        wetA[ch].assign (n, 0.0);
        wetB[ch].assign (n, 0.0);
        delayedDry[ch].assign (n, 0.0);
    }

    // The gate is sized with the buffers, so it never allocates in Process.
    // Each of its Prepare calls changes nothing when it fails.
    noiseGateTrigger.Prepare (2, n);
    noiseGateGain.Prepare (2, n);

    mainBuffers.swap (main);
    wetBuffersA.swap (wetA);
    wetBuffersB.swap (wetB);
    delayedDryBuffers.swap (delayedDry);

    for (std::size_t ch = 0; ch < 2; ++ch)
        gateChannelPointers[ch] = mainBuffers[ch].data();
}

void TolmeravinAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Nothing may escape into the host. Every size below is bounded, so only
    // a machine out of memory gets to the handler; the processor then stays
    // unprepared with its previous buffers, which the audio path can still use.
    try
    {
        prepareAll (sampleRate, maximumExpectedSamplesPerBlock);
    }
    catch (...)
    {
        prepared = false;
    }
}

void TolmeravinAudioProcessor::prepareAll (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Loader work under way from here on is refused when it tries to install.
    prepared = false;

    // A rate the host may hand us that is unusable (0, negative, NaN,
    // infinite, or outside the rates the model wrapper runs at) is run as
    // 48 kHz, the models' own rate, so no coefficient, window length or
    // buffer size can get out of hand.
    const auto rate = ResamplingNAM::usableHostSampleRate (sampleRate);

    currentSampleRate = rate;
    currentBlockSize = std::clamp (maximumExpectedSamplesPerBlock, 1, maximumWorkBufferSize);

    // The rate and size before the generation: a loader pass reads the
    // generation first, so one that sees the new generation also sees them.
    loaderSampleRate = rate;
    loaderBlockSize = currentBlockSize;
    ++modelGeneration;
    pendingModelRequests = 0;

    reachSyncPoint (SyncPoint::prepareGenerationRaised);

    allocateBuffers (std::max (currentBlockSize, minimumWorkBufferSize));
    prepareBypassDelay();

    noiseGateTrigger.SetSampleRate (rate);

    for (auto& filter : tightFilters)
        filter.x1 = filter.x2 = filter.y1 = filter.y2 = 0.0;
    lastTight = -1.0f;
    updateTightFilter();

    for (auto& filter : outputHighPass)
        filter.reset();

    for (auto& stage : toneStages)
        for (auto& filter : stage)
            filter.s1 = filter.s2 = 0.0f;

    // At most 0.3 s of the highest usable rate.
    const auto rmsWindow = static_cast<std::size_t> (std::max (1.0, std::round (0.3 * rate)));
    for (auto* meters : { &inputRmsMeters, &outputRmsMeters })
        for (auto& meter : *meters)
            meter.setWindowLength (rmsWindow);

    lastToneSampleRate = -1.0;
    updateToneStack();

    // At absurdly low host rates the corner stays below half the rate.
    const auto outputCorner = (float) std::min (20.0, 0.45 * rate);
    auto highPass = juce::dsp::IIR::Coefficients<float>::makeHighPass (rate, outputCorner);
    for (auto& filter : outputHighPass)
    {
        filter.coefficients = highPass;
        // Sizes the state for the new filter order here rather than in the
        // first processed sample, which would allocate on the audio thread.
        filter.reset();
    }

    requestedProfileA = readProfileParameter (ParameterIds::pedalAProfile);
    requestedProfileB = readProfileParameter (ParameterIds::pedalBProfile);

    // Both pedals are built here, on the caller's thread, so that playback
    // starts with models in place.
    setProfileA (requestedProfileA.load(), rate, currentBlockSize);
    setProfileB (requestedProfileB.load(), rate, currentBlockSize);

    prepared = true;

    // A profile that moved while the models were built goes to the loader.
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
    ++modelGeneration;
    pendingModelRequests = 0;
    notify();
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
