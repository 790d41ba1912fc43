#include "ResamplingNAM.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double modelRate = ResamplingNAM::modelSampleRate;

// Q of the two sections of a fourth-order Butterworth low-pass.
constexpr float butterworthQ1 = 0.5411961f;
constexpr float butterworthQ2 = 1.3065629f;

constexpr float antiAliasCutoff = 21500.0f;

// FIFOs are compacted once this many samples have been read and the read part
// is more than half of the FIFO.
constexpr std::uint64_t fifoCompactionThreshold = 4096;

// Model samples the output FIFO starts with: at least this many, and more
// than one host sample's worth. With less, the first chunk at a rate below
// about 3.2 kHz found too little to interpolate and came out silent, which
// shifted the whole stream by a block: the delay depended on the block size.
constexpr int outputFifoPrefill = 16;

// Host samples kept back in the input FIFO. One is enough for the
// interpolator, and keeping more back starves the first chunk at low rates:
// it came out silent and shifted the whole stream by a block, so the delay
// depended on the block size.
constexpr int inputHoldback = 1;

constexpr double lowRateLimit = 0.25;

double correctedRate (double rate) noexcept
{
    // "Not above 1" also catches NaN.
    return rate > 1.0 ? rate : modelRate;
}

// Runs a sample through a pair of sections. A result that is not finite
// becomes 0, and the section that produced it starts afresh, so one bad
// sample cannot keep the filter silent for good.
float filterPair (std::array<juce::dsp::IIR::Filter<float>, 2>& sections, float sample) noexcept
{
    for (auto& section : sections)
    {
        sample = section.processSample (sample);

        if (! std::isfinite (sample))
        {
            section.reset();
            sample = 0.0f;
        }
    }

    return sample;
}

void compactFifo (std::vector<float>& fifo, std::uint64_t& readPos) noexcept
{
    if (readPos > fifoCompactionThreshold && 2 * readPos > fifo.size())
    {
        fifo.erase (fifo.begin(), fifo.begin() + (std::ptrdiff_t) readPos);
        readPos = 0;
    }
}

void setLowPassPair (std::array<juce::dsp::IIR::Filter<float>, 2>& sections, double sampleRate, float cutoff)
{
    sections[0].coefficients = juce::dsp::IIR::Coefficients<float>::makeLowPass (sampleRate, cutoff, butterworthQ1);
    sections[1].coefficients = juce::dsp::IIR::Coefficients<float>::makeLowPass (sampleRate, cutoff, butterworthQ2);

    for (auto& section : sections)
        section.reset();
}

// Runs the model in pieces no longer than the block it was sized for: a longer
// block would make it resize (allocate, and lose its history) on the audio thread.
void runModelInPieces (nam::DSP& model, double* input, double* output, int n)
{
    const int maxPiece = model.GetMaxBufferSize() > 0 ? model.GetMaxBufferSize() : n;

    for (int start = 0; start < n; start += maxPiece)
    {
        double* in = input + start;
        double* out = output + start;
        model.process (&in, &out, std::min (maxPiece, n - start));
    }
}

// The inner model's largest block. When resampling, a chunk of n host samples
// yields up to ceil(n / x) + ceil(1 / x) + 2 model samples (x = host rate /
// model rate), because the unread input carried over from the previous chunk
// varies; sizing for that keeps every run in one piece.
int innerBlockSize (int hostBlockSize, double hostRate) noexcept
{
    const int base = std::max (1, (int) std::ceil ((double) hostBlockSize * modelRate / hostRate));

    if (std::abs (hostRate - modelRate) <= 0.5)
        return base;

    return base + (int) std::ceil (modelRate / hostRate) + 2;
}
} // namespace

//==============================================================================
int ResamplingNAM::Resampler::getLatencySamples (double rate) noexcept
{
    rate = correctedRate (rate);

    if (std::abs (rate - modelRate) <= 0.5)
        return 0;

    const double x = rate / modelRate;

    // Below a quarter of the model rate the interpolators' and filters' share
    // of the delay shrinks below what the general term allows for; this keeps
    // the dry path within half a sample of the wet one there too.
    if (x < lowRateLimit)
        return (int) std::round (x * 18.0) + 3;

    const int a = (int) std::round (x * 16.0);

    if (rate < modelRate)
        return a + 4;

    return a + (int) std::ceil (x * 4.0) + 2;
}

void ResamplingNAM::Resampler::prepare (double rate, int newBlockSize)
{
    rate = correctedRate (rate);
    hostSampleRate = rate;
    resamplingActive = std::abs (rate - modelRate) > 0.5;
    blockSize = std::max (1, newBlockSize);

    inputFifo.clear();
    outputFifo.clear();
    inputFifoReadPos = 0;
    outputFifoReadPos = 0;
    inputInterpolator.reset();
    outputInterpolator.reset();
    latencySamples = 0;
    hostAboveModelRate = false;
    hostBelowModelRate = false;

    chunkBuffer.assign ((size_t) blockSize, 0.0f);

    if (! resamplingActive)
    {
        modelBuffer.clear();
        modelBufferDouble.clear();
        return;
    }

    inputSpeedRatio = rate / modelRate;
    outputSpeedRatio = modelRate / rate;

    const int c = std::max (blockSize, 64) * 4;
    const int m = (int) std::ceil ((double) c / inputSpeedRatio) + 32;
    modelBuffer.assign ((size_t) m, 0.0f);
    modelBufferDouble.assign ((size_t) m, 0.0);

    // Appending stays within these capacities, so the audio thread never allocates.
    inputFifo.reserve ((size_t) (8 * c + 8192));
    outputFifo.reserve ((size_t) (8 * m + 8192));
    outputFifo.assign (std::max ((size_t) outputFifoPrefill, (size_t) std::ceil (outputSpeedRatio) + 2), 0.0f);

    if (rate > modelRate)
    {
        hostAboveModelRate = true;
        setLowPassPair (antiAliasFilters, rate, antiAliasCutoff);
        setLowPassPair (antiImageFilters, rate, antiAliasCutoff);
    }
    else
    {
        hostBelowModelRate = true;
        const auto cutoff = (float) std::min ((double) antiAliasCutoff, 0.45 * rate);
        setLowPassPair (modelOutputFilters, modelRate, cutoff);
    }

    latencySamples = getLatencySamples (rate);
}

void ResamplingNAM::Resampler::process (nam::DSP* model, const double* input, double* output, int numFrames) noexcept
{
    if (input == nullptr || output == nullptr || numFrames <= 0)
        return;

    for (int start = 0; start < numFrames; start += blockSize)
    {
        const int n = std::min (blockSize, numFrames - start);
        const double* in = input + start;
        double* out = output + start;

        if (! resamplingActive)
        {
            // The model reads and writes the host's buffers directly.
            runModelInPieces (*model, const_cast<double*> (in), out, n);

            // Whatever non-finite value a model emits stops here.
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (out[i]))
                    out[i] = 0.0;

            continue;
        }

        float* chunk = chunkBuffer.data();

        for (int i = 0; i < n; ++i)
        {
            const auto v = (float) in[i];
            chunk[i] = std::isfinite (v) ? v : 0.0f;
        }

        processResampled (model, chunk, n);

        for (int i = 0; i < n; ++i)
            out[i] = (double) chunk[i];
    }
}

void ResamplingNAM::Resampler::processResampled (nam::DSP* model, float* samples, int n) noexcept
{
    if (hostAboveModelRate)
        for (int i = 0; i < n; ++i)
            samples[i] = filterPair (antiAliasFilters, samples[i]);

    compactFifo (inputFifo, inputFifoReadPos);
    inputFifo.insert (inputFifo.end(), samples, samples + n);

    // Convert all the input there is to 48 kHz, keeping back what the
    // interpolator may not consume yet.
    const int available = (int) (inputFifo.size() - inputFifoReadPos) - inputHoldback;
    int k = (int) std::floor ((double) available / inputSpeedRatio);

    if (k >= 0)
    {
        k = std::min (k, (int) modelBuffer.size());

        if (k > 0)
        {
            const int used = inputInterpolator.process (inputSpeedRatio,
                                                        inputFifo.data() + inputFifoReadPos,
                                                        modelBuffer.data(), k);
            if (used > 0)
                inputFifoReadPos += (std::uint64_t) used;

            runModel (model, modelBuffer.data(), k);

            if (hostBelowModelRate)
                for (int i = 0; i < k; ++i)
                    modelBuffer[(size_t) i] = filterPair (modelOutputFilters, modelBuffer[(size_t) i]);

            compactFifo (outputFifo, outputFifoReadPos);
            outputFifo.insert (outputFifo.end(), modelBuffer.data(), modelBuffer.data() + k);
        }
    }

    const int need = (int) std::ceil ((double) n * outputSpeedRatio);

    if ((int) (outputFifo.size() - outputFifoReadPos) < need)
    {
        std::fill (samples, samples + n, 0.0f);
    }
    else
    {
        const int used = outputInterpolator.process (outputSpeedRatio,
                                                     outputFifo.data() + outputFifoReadPos,
                                                     samples, n);
        if (used > 0)
            outputFifoReadPos += (std::uint64_t) used;
    }

    if (hostAboveModelRate)
        for (int i = 0; i < n; ++i)
            samples[i] = filterPair (antiImageFilters, samples[i]);
}

void ResamplingNAM::Resampler::runModel (nam::DSP* model, float* samples, int k) noexcept
{
    double* buffer = modelBufferDouble.data();

    for (int i = 0; i < k; ++i)
        buffer[i] = (double) samples[i];

    runModelInPieces (*model, buffer, buffer, k);

    // Whatever non-finite value a model emits stops here.
    for (int i = 0; i < k; ++i)
    {
        const auto v = (float) buffer[i];
        samples[i] = std::isfinite (v) ? v : 0.0f;
    }
}

//==============================================================================
ResamplingNAM::ResamplingNAM (std::unique_ptr<nam::DSP> innerModel, double hostSampleRate)
    : nam::DSP (correctedRate (hostSampleRate)),
      model (std::move (innerModel))
{
    if (model != nullptr)
    {
        if (model->HasLoudness())
            SetLoudness (model->GetLoudness());

        if (model->HasInputLevel())
            SetInputLevel (model->GetInputLevel());

        if (model->HasOutputLevel())
            SetOutputLevel (model->GetOutputLevel());
    }

    const double rate = correctedRate (hostSampleRate);
    mExpectedSampleRate = rate;
    resampler.prepare (rate, 2048);

    if (model != nullptr)
    {
        model->SetPrewarmOnReset (false);
        model->Reset (modelRate, innerBlockSize (2048, rate));
    }
}

ResamplingNAM::~ResamplingNAM() = default;

void ResamplingNAM::prewarm()
{
    if (model != nullptr)
        model->prewarm();
}

void ResamplingNAM::process (double** input, double** output, int numFrames)
{
    if (input == nullptr || output == nullptr)
        return;

    process (input[0], output[0], numFrames);
}

void ResamplingNAM::process (const double* input, double* output, int numFrames) noexcept
{
    if (model == nullptr || numFrames <= 0)
        return;

    resampler.process (model.get(), input, output, numFrames);
}

void ResamplingNAM::Reset (double sampleRate, int maxBufferSize)
{
    const double rate = correctedRate (sampleRate);
    mExpectedSampleRate = rate;

    const int block = std::max (1, maxBufferSize);
    resampler.prepare (rate, block);

    if (model != nullptr)
    {
        model->SetPrewarmOnReset (false);
        model->Reset (modelRate, innerBlockSize (block, rate));
    }
}
