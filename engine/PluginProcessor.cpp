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

// A rate the host may hand us that is unusable (0, negative, NaN, infinite)
// is run as 48 kHz, the models' own rate, so no coefficient or window length
// can become non-finite.
double usableSampleRate (double sampleRate) noexcept
{
    return (std::isfinite (sampleRate) && sampleRate > 0.0) ? sampleRate : ResamplingNAM::modelSampleRate;
}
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
    const auto n = static_cast<std::size_t> (std::max (1, numSamples));

    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        mainBuffers[ch].assign (n, 0.0);
        wetBuffersA[ch].assign (n, 0.0);
        wetBuffersB[ch].assign (n, 0.0);
        delayedDryBuffers[ch].assign (n, 0.0);
        gateChannelPointers[ch] = mainBuffers[ch].data();
    }

    // The gate is sized with the buffers, so it never allocates in Process.
    noiseGateTrigger.Prepare (2, n);
    noiseGateGain.Prepare (2, n);
}

void TolmeravinAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Loader work under way from here on is refused when it tries to install.
    prepared = false;
    ++modelGeneration;
    pendingModelRequests = 0;

    const auto rate = usableSampleRate (sampleRate);

    currentSampleRate = rate;
    currentBlockSize = std::max (1, maximumExpectedSamplesPerBlock);
    loaderSampleRate = rate;
    loaderBlockSize = currentBlockSize;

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
