// The audio thread's side of the processor: the signal chain, the gate step,
// the filter updates and the host's bypass.

#include "PluginProcessor.h"
#include "ResamplingNAM.h"

#include <algorithm>
#include <cmath>

namespace
{
// Chunks refer to the host's channels through the buffer's own channel table,
// which holds fewer than 32 pointers without allocating.
constexpr int maxChunkChannels = 31;

bool isOn (const std::atomic<float>* parameter) noexcept
{
    return parameter->load() > 0.5f;
}

// Non-finite samples become 0; returns whether there were any.
template <typename Sample>
bool replaceNonFinite (Sample* x, int n) noexcept
{
    bool found = false;

    for (int i = 0; i < n; ++i)
    {
        if (! std::isfinite (x[i]))
        {
            x[i] = Sample (0);
            found = true;
        }
    }

    return found;
}

// The largest sample the chain takes in, after the input gain: +48 dBFS, far
// above any real signal (full scale at the highest input gain is +24 dBFS),
// yet small enough that one absurd sample cannot drive the filters and the
// models into a tail that lasts for seconds. Larger samples are clipped to
// it; normal audio passes unchanged.
constexpr float inputSampleLimit = 256.0f;

// One pedal on one channel: the dry path delayed by the pedal's latency, the
// model's output, and which of the two the mix takes as its wet signal.
// modelFailed is set when the model emitted its first non-finite sample in
// this block.
const double* runPedal (DryDelayLine& line, const double* input, double* delayedDry, double* wet,
                        ResamplingNAM* model, bool bypassed, int numSamples, bool& modelFailed) noexcept
{
    // The line runs in every block, so its content is current when the pedal
    // comes out of bypass or gets a model.
    line.process (input, delayedDry, numSamples);

    std::fill (wet, wet + numSamples, 0.0);

    // So does the model, bypassed or not: a pedal switched back on has heard
    // what came before, as if it had been on all along, and never plays what
    // it heard before it was switched off.
    if (model != nullptr && model->model != nullptr)
    {
        const bool failedBefore = model->resampler.modelOutputFailed;
        model->resampler.process (model->model.get(), input, wet, numSamples);
        modelFailed = modelFailed || (model->resampler.modelOutputFailed && ! failedBefore);
    }

    return bypassed || model == nullptr ? delayedDry : wet;
}

// A stretch of a block: the first numChannels channels from sample start on,
// without copying (fewer than 32 channels take no allocation).
juce::AudioBuffer<float> stretchOf (juce::AudioBuffer<float>& buffer, int numChannels, int start, int length)
{
    return { buffer.getArrayOfWritePointers(), numChannels, start, length };
}
} // namespace

TolmeravinAudioProcessor::ChainParameters
TolmeravinAudioProcessor::findChainParameters (juce::AudioProcessorValueTreeState& state)
{
    ChainParameters p;
    p.input = state.getRawParameterValue (ParameterIds::input);
    p.gateActive = state.getRawParameterValue (ParameterIds::gateActive);
    p.gateThreshold = state.getRawParameterValue (ParameterIds::gateThreshold);
    p.tight = state.getRawParameterValue (ParameterIds::tight);
    p.pedalABypass = state.getRawParameterValue (ParameterIds::pedalABypass);
    p.pedalBBypass = state.getRawParameterValue (ParameterIds::pedalBBypass);
    p.pedalAMix = state.getRawParameterValue (ParameterIds::pedalAMix);
    p.tone = state.getRawParameterValue (ParameterIds::tone);
    p.mid = state.getRawParameterValue (ParameterIds::mid);
    p.shape = state.getRawParameterValue (ParameterIds::shape);
    p.output = state.getRawParameterValue (ParameterIds::output);

    jassert (p.input != nullptr && p.gateActive != nullptr && p.gateThreshold != nullptr
             && p.tight != nullptr && p.pedalABypass != nullptr && p.pedalBBypass != nullptr
             && p.pedalAMix != nullptr && p.tone != nullptr && p.mid != nullptr
             && p.shape != nullptr && p.output != nullptr);
    return p;
}

void TolmeravinAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    const int bufferChannels = buffer.getNumChannels();
    const int ins = std::min (getTotalNumInputChannels(), bufferChannels);
    const int outs = std::min (getTotalNumOutputChannels(), bufferChannels);
    const int numSamples = buffer.getNumSamples();

    for (int c = ins; c < outs; ++c)
        buffer.clear (c, 0, numSamples);

    if (numSamples <= 0 || outs <= 0)
        return;

    // Rendering offline, nobody waits for this block, so a profile change
    // made before it is in place for it; live, the block never waits.
    if (isNonRealtime())
        waitForRequestedModels();

    // A block longer than the work buffers runs as consecutive complete blocks.
    const int chunkLimit = (int) mainBuffers[0].size();

    if (numSamples > chunkLimit)
    {
        // Channels past the chunks' channel table are outputs beyond the two
        // processed ones, which the chain clears anyway.
        const int chunkChannels = std::min (bufferChannels, maxChunkChannels);

        for (int c = chunkChannels; c < outs; ++c)
            buffer.clear (c, 0, numSamples);

        for (int start = 0; start < numSamples; start += chunkLimit)
        {
            juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), chunkChannels,
                                            start, std::min (chunkLimit, numSamples - start));
            processBlock (chunk, midi);
        }

        return;
    }

    const int n = numSamples;
    const int numProcessed = std::min ({ ins, outs, 2 });

    if (numProcessed <= 0)
        return;

    // Keep the host-bypass delay current with the unprocessed input.
    for (int c = 0; c < std::min ({ ins, outs, (int) bypassDelays.size() }); ++c)
        bypassDelays[(size_t) c].push (buffer.getReadPointer (c), n);

    // Outputs past the two processed channels carry silence.
    for (int c = 2; c < outs; ++c)
        buffer.clear (c, 0, n);

    const ActiveBlockScope activeBlock (activeBlocks, completedBlocks);
    const auto models = takeModelSnapshot();
    auto processed = stretchOf (buffer, std::min (outs, 2), 0, n);
    runChain (processed, numProcessed, std::min (outs, 2), n, models);
}

TolmeravinAudioProcessor::ModelSnapshot TolmeravinAudioProcessor::takeModelSnapshot() const noexcept
{
    ModelSnapshot models;

    for (size_t c = 0; c < 2; ++c)
    {
        models.pedalA[c] = pedalAModels[c].load (std::memory_order_acquire);
        models.pedalB[c] = pedalBModels[c].load (std::memory_order_acquire);
    }

    return models;
}

void TolmeravinAudioProcessor::runChain (juce::AudioBuffer<float>& buffer, int numProcessed, int numOutputs, int n,
                                         const ModelSnapshot& models)
{
    for (int start = 0; start < n;)
    {
        // The stretch ends where any channel starts or may come to rest.
        ChannelFlags held {};
        int end = n;

        for (int c = 0; c < numProcessed; ++c)
        {
            const auto ch = (size_t) c;
            const float* input = buffer.getReadPointer (c);

            if (chainRest.isResting (c))
            {
                const int sound = findFirstSound (input, start, n);
                held[ch] = sound > start;

                if (held[ch])
                {
                    end = std::min (end, sound);
                    continue;
                }

                // Starts here, at its first sound.
                chainRest.start (c);
            }

            end = std::min (end, chainRest.findCheckPoint (c, input, start, n));
        }

        const int length = end - start;
        auto stretch = stretchOf (buffer, numOutputs, start, length);

        if (held[0] && (numProcessed == 1 || held[1]))
        {
            holdRest (stretch, numProcessed, numOutputs, length);
            start = end;
            continue;
        }

        // The input's silence is counted before the chain overwrites it.
        for (int c = 0; c < numProcessed; ++c)
            if (! held[(size_t) c])
                chainRest.followInput (c, stretch.getReadPointer (c), length);

        processChain (stretch, numProcessed, numOutputs, length, models, held);
        chainRest.advance (length);

        for (int c = 0; c < numProcessed; ++c)
        {
            if (held[(size_t) c])
                continue;

            chainRest.followOutput (c, stretch.getReadPointer (c), length);

            if (chainRest.mayRest (c, modelsHearSilence (c)))
                chainRest.rest (c);
        }

        start = end;
    }
}

int TolmeravinAudioProcessor::findFirstSound (const float* input, int from, int to) noexcept
{
    for (int i = from; i < to; ++i)
        if (input[i] != 0.0f)
            return i;

    return to;
}

bool TolmeravinAudioProcessor::modelsHearSilence (int channel) const noexcept
{
    // The slowest stage before the models is the tight high-pass (down to
    // 1 Hz): once it has let go of the music, the models hear nothing more
    // of it.
    const auto& tight = tightFilters[(size_t) channel];
    return std::abs (tight.y1) <= restModelInputLimit && std::abs (tight.y2) <= restModelInputLimit;
}

void TolmeravinAudioProcessor::processChain (juce::AudioBuffer<float>& buffer, int numProcessed, int outs, int n,
                                             const ModelSnapshot& models, ChannelFlags held)
{
    updateTightFilter();

    // Input gain. Non-finite input becomes silence here, and absurd input is
    // clipped, so that nothing downstream (gate, filters, models) can pick it
    // up and keep it.
    const float inputGain = juce::Decibels::decibelsToGain (chainParameters.input->load());

    for (int c = 0; c < numProcessed; ++c)
    {
        const float* in = buffer.getReadPointer (c);
        double* signal = mainBuffers[(size_t) c].data();

        for (int i = 0; i < n; ++i)
        {
            const float v = inputGain * in[i];

            if (std::abs (v) <= inputSampleLimit)
                signal[i] = (double) v;
            else
                signal[i] = std::isfinite (v) ? (double) std::copysign (inputSampleLimit, v) : 0.0;
        }
    }

    if (! settling)
        updateInputMeters (numProcessed, n);

    // While the gate is off neither of its objects sees the block, so it
    // resumes from where it stopped. While the chain settles it follows the
    // silence anyway, so that it is closed whenever it is switched on.
    if (settling || isOn (chainParameters.gateActive))
        processNoiseGate ((double) chainParameters.gateThreshold->load(), numProcessed, n);

    // A held channel's input is silence and its gate closed, so the gate
    // keeps it silent; from here on, held channels are skipped.
    for (int c = 0; c < numProcessed; ++c)
        if (! held[(size_t) c])
            tightFilters[(size_t) c].process (mainBuffers[(size_t) c].data(), n);

    const bool bypassA = isOn (chainParameters.pedalABypass);
    const bool bypassB = isOn (chainParameters.pedalBBypass);

    float mix = chainParameters.pedalAMix->load();
    mix = mix < 0.0f ? 0.0f : std::min (1.0f, mix);

    const double dryWeight = (double) (1.0f - mix);
    const double wetWeight = (double) mix;

    bool modelAFailed = false;
    bool modelBFailed = false;

    for (int c = 0; c < numProcessed; ++c)
    {
        if (held[(size_t) c])
            continue;

        double* signal = mainBuffers[(size_t) c].data();
        const double* dry = delayedDryBuffers[(size_t) c].data();
        const double* wet = runPedal (dryDelays[0][c], signal, delayedDryBuffers[(size_t) c].data(),
                                      wetBuffersA[(size_t) c].data(), models.pedalA[(size_t) c], bypassA, n, modelAFailed);

        for (int i = 0; i < n; ++i)
            signal[i] = dryWeight * dry[i] + wetWeight * wet[i];
    }

    // Pedal B has no mix: the same law with the mix at 1.
    for (int c = 0; c < numProcessed; ++c)
    {
        const auto ch = (size_t) c;

        if (held[ch])
            continue;

        double* signal = mainBuffers[ch].data();
        const double* dry = delayedDryBuffers[ch].data();
        const double* wet = runPedal (dryDelays[1][c], signal, delayedDryBuffers[ch].data(),
                                      wetBuffersB[ch].data(), models.pedalB[ch], bypassB, n, modelBFailed);

        for (int i = 0; i < n; ++i)
            signal[i] = 0.0 * dry[i] + wet[i];
    }

    // A channel resting alone keeps its resamplers turning with the running
    // channel's, on silence, with its models at rest: when it starts again
    // its model samples fall where the other channel's fall.
    for (int c = 0; c < numProcessed; ++c)
    {
        if (! held[(size_t) c])
            continue;

        for (auto* model : { models.pedalA[(size_t) c], models.pedalB[(size_t) c] })
            if (model != nullptr && model->model != nullptr)
                model->resampler.advanceOnSilence (n);
    }

    // A model that went bad plays silence from now on; the loader picks the
    // request up within its idle poll and builds the pedal afresh (waiting
    // longer each time when the new model goes bad as well). Live, one
    // atomic OR: no lock, no wake-up, no allocation here.
    // Offline, it is a request like any other: the next block waits for the
    // loader to look at it, so the first rebuild lands where the audio puts it.
    if (modelAFailed || modelBFailed)
    {
        const int failedBits = (modelAFailed ? pedalAFailedBit : 0) | (modelBFailed ? pedalBFailedBit : 0);

        if (isNonRealtime())
            requestModelReload (failedBits);
        else
            pendingModelRequests.setBits (failedBits);
    }

    updateToneStack();

    const float outputGain = juce::Decibels::decibelsToGain (chainParameters.output->load());

    // Tone stage in single precision, on the way back to the host's buffer.
    for (int c = 0; c < numProcessed; ++c)
    {
        const double* signal = mainBuffers[(size_t) c].data();
        float* out = buffer.getWritePointer (c);

        if (held[(size_t) c])
        {
            juce::FloatVectorOperations::clear (out, n);
            continue;
        }

        auto& lowShelf = toneStages[0][c];
        auto& highShelf = toneStages[1][c];
        auto& peak = toneStages[2][c];

        for (int i = 0; i < n; ++i)
        {
            float s = (float) signal[i];
            s = lowShelf.processSample (s);
            s = highShelf.processSample (s);
            s = peak.processSample (s);
            out[i] = s * outputGain;
        }

        // An overflow must not leave a stage stuck on NaN; normal audio never
        // gets here.
        if (! (lowShelf.hasFiniteState() && highShelf.hasFiniteState() && peak.hasFiniteState()))
        {
            for (auto* stage : { &lowShelf, &highShelf, &peak })
                if (! stage->hasFiniteState())
                    stage->reset();

            replaceNonFinite (out, n);
        }
    }

    for (int c = numProcessed; c < outs; ++c)
        buffer.clear (c, 0, n);

    // 20 Hz high-pass on the final output.
    for (int c = 0; c < std::min (outs, 2); ++c)
        if (! held[(size_t) c])
            outputHighPass[(size_t) c].process (buffer.getWritePointer (c), n);

    if (! settling)
        updateOutputMeters (buffer, outs, n);
}

void TolmeravinAudioProcessor::updateInputMeters (int numProcessed, int n) noexcept
{
    const size_t right = numProcessed > 1 ? 1 : 0;
    atomicMaxFloat (meterValues.inputPeakL, peakDecibels (mainBuffers[0].data(), n));
    atomicMaxFloat (meterValues.inputPeakR, peakDecibels (mainBuffers[right].data(), n));
    meterValues.inputRmsL.store (rmsToDecibels (inputRmsMeters[0].process (mainBuffers[0].data(), n)));
    meterValues.inputRmsR.store (rmsToDecibels (inputRmsMeters[1].process (mainBuffers[right].data(), n)));
}

void TolmeravinAudioProcessor::updateOutputMeters (const juce::AudioBuffer<float>& buffer, int outs, int n) noexcept
{
    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getReadPointer (outs > 1 ? 1 : 0);
    atomicMaxFloat (meterValues.outputPeakL, peakDecibels (left, n));
    atomicMaxFloat (meterValues.outputPeakR, peakDecibels (right, n));
    meterValues.outputRmsL.store (rmsToDecibels (outputRmsMeters[0].process (left, n)));
    meterValues.outputRmsR.store (rmsToDecibels (outputRmsMeters[1].process (right, n)));
}

void TolmeravinAudioProcessor::holdRest (juce::AudioBuffer<float>& buffer, int numProcessed, int outs, int n) noexcept
{
    // The input meters see the silence after the input gain, as always.
    for (int c = 0; c < numProcessed; ++c)
        std::fill_n (mainBuffers[(size_t) c].data(), n, 0.0);

    if (! settling)
        updateInputMeters (numProcessed, n);

    // Every output channel plays exact silence, resting or without an input
    // of its own.
    for (int c = 0; c < outs; ++c)
        buffer.clear (c, 0, n);

    if (! settling)
        updateOutputMeters (buffer, outs, n);
}

void TolmeravinAudioProcessor::settleOnSilence()
{
    chainRest.prepare (currentSampleRate);

    // From the state a preparation leaves: empty filters (the models are
    // fresh, and the delay lines hold what their input was).
    for (auto& filter : tightFilters)
        filter.reset();

    for (auto& stage : toneStages)
        for (auto& filter : stage)
            filter.reset();

    for (auto& filter : outputHighPass)
        filter.reset();

    // Allocates, on the caller's thread; without the memory the chain rests
    // on the state the preparation left.
    try
    {
        // The silence runs through the chain as any silence does, in chunks
        // as large as the work buffers, until both channels rest; a channel
        // that has not settled within the attempts rests anyway.
        const int chunk = (int) mainBuffers[0].size();
        juce::AudioBuffer<float> silence (2, chunk);
        const auto models = takeModelSnapshot();
        const auto longest = restSettleAttempts * ChainRest::settleLength (currentSampleRate);
        settling = true;

        for (std::int64_t done = 0; ! (chainRest.isResting (0) && chainRest.isResting (1)) && done < longest;)
        {
            const auto n = (int) std::min ((std::int64_t) chunk, longest - done);
            silence.clear();
            runChain (silence, 2, 2, n, models);
            done += n;
        }

        settling = false;
    }
    catch (...)
    {
        settling = false;
    }

    chainRest.rest (0);
    chainRest.rest (1);
}

void TolmeravinAudioProcessor::processNoiseGate (double thresholdDb, int numChannels, int numSamples)
{
    // Set anew in every call; unchanged values leave the gate's state alone.
    noiseGateTrigger.SetParams (dsp::noise_gate::TriggerParams (0.01, thresholdDb, 0.1, 0.005, 0.01, 0.05));
    noiseGateTrigger.SetSampleRate (currentSampleRate);

    const auto channels = (std::size_t) numChannels;
    const auto frames = (std::size_t) numSamples;

    noiseGateTrigger.Process (gateChannelPointers.data(), channels, frames);
    noiseGateGain.SetGainReductionDB (noiseGateTrigger.GetGainReduction());

    double** gated = noiseGateGain.Process (gateChannelPointers.data(), channels, frames);

    for (int c = 0; c < numChannels; ++c)
    {
        double* signal = mainBuffers[(size_t) c].data();

        if (gated[c] != signal)
            std::copy (gated[c], gated[c] + numSamples, signal);
    }
}

void TolmeravinAudioProcessor::updateTightFilter()
{
    const float tight = chainParameters.tight->load();

    // A dead band, so that a steady parameter costs nothing.
    if (std::abs (tight - lastTight) <= 1.0e-5f)
        return;

    const double cutoff = (double) tight * 1000.0;

    for (auto& filter : tightFilters)
        filter.setHighPass (currentSampleRate, cutoff, 0.7071);

    lastTight = tight;
}

void TolmeravinAudioProcessor::updateToneStack()
{
    // A host can hand over NaN through a parameter; the stack then stays flat
    // (tone 0, mid 0 dB, shape 1) instead of designing filters from NaN.
    const auto finiteOr = [] (float value, float neutral) { return std::isfinite (value) ? value : neutral; };
    const float tone = finiteOr (chainParameters.tone->load(), 0.0f);
    const float mid = finiteOr (chainParameters.mid->load(), 0.0f);
    const float shape = finiteOr (chainParameters.shape->load(), 1.0f);
    const double fs = currentSampleRate;

    if (tone == lastTone && mid == lastMid && shape == lastShape && fs == lastToneSampleRate)
        return;

    lastTone = tone;
    lastToneSampleRate = fs;
    lastMid = mid;
    lastShape = shape;

    // The tone control tilts: a positive tilt cuts the low shelf and boosts
    // the high shelf by the same number of dB.
    float tilt = tone * 0.06f;
    tilt = tilt < -6.0f ? -6.0f : std::min (6.0f, tilt);

    const float lowGain = juce::Decibels::decibelsToGain (-tilt);
    const float highGain = juce::Decibels::decibelsToGain (tilt);
    const float midGain = juce::Decibels::decibelsToGain (mid);
    const float q = shape < 0.35f ? 0.35f : std::min (4.0f, shape);

    // At the usual rates the corners are far below half the rate; at absurdly
    // low ones they stop there instead of making the designs meaningless.
    const auto corner = [fs] (float frequency) { return (float) std::min ((double) frequency, 0.5 * fs); };

    using Coefficients = juce::dsp::IIR::ArrayCoefficients<float>;
    const auto low = Coefficients::makeLowShelf (fs, corner (500.0f), 0.7071f, lowGain);
    const auto high = Coefficients::makeHighShelf (fs, corner (2000.0f), 0.7071f, highGain);
    const auto peak = Coefficients::makePeakFilter (fs, corner (850.0f), q, midGain);

    for (int c = 0; c < 2; ++c)
    {
        toneStages[0][c].setCoefficients (low.data());
        toneStages[1][c].setCoefficients (high.data());
        toneStages[2][c].setCoefficients (peak.data());
    }
}

void TolmeravinAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // The host keeps compensating for the reported latency while the plug-in
    // is bypassed, so the bypassed signal carries the same delay.
    const juce::ScopedNoDenormals noDenormals;

    const int bufferChannels = buffer.getNumChannels();
    const int ins = std::min (getTotalNumInputChannels(), bufferChannels);
    const int outs = std::min (getTotalNumOutputChannels(), bufferChannels);
    const int numSamples = buffer.getNumSamples();

    if (numSamples <= 0)
        return;

    for (int c = ins; c < outs; ++c)
        buffer.clear (c, 0, numSamples);

    for (int c = 0; c < std::min (ins, outs); ++c)
    {
        if (c < (int) bypassDelays.size())
            bypassDelays[(size_t) c].process (buffer.getWritePointer (c), numSamples);
        else if (bypassDelays.front().length != 0)
            buffer.clear (c, 0, numSamples); // a channel the delay was not prepared for
    }
}
