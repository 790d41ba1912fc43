#include "ResamplingNAM.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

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

// Model samples the output FIFO starts with; at every usable rate more than
// one host sample's worth, so the first chunk always finds enough.
constexpr int outputFifoPrefill = 16;

// Host samples kept back in the input FIFO. One is enough for the
// interpolator, and keeping more back starves the first chunk at low rates:
// it came out silent and shifted the whole stream by a block, so the delay
// depended on the block size.
constexpr int inputHoldback = 1;

constexpr double lowRateLimit = 0.25;

bool atModelRate (double rate) noexcept
{
    return std::abs (rate - modelRate) <= 0.5;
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
    // At most 6 × 8192 + 8 model samples, at the lowest usable rate.
    const int block = std::clamp (hostBlockSize, 1, ResamplingNAM::maximumBlockSize);
    int size = std::max (1, (int) std::ceil ((double) block * modelRate / hostRate));

    if (! atModelRate (hostRate))
        size += (int) std::ceil (modelRate / hostRate) + 2;

    return size;
}

//==============================================================================
// The wrapper's delay is what a fresh resampler around this model really does
// to a broadband signal.
class IdentityModel final : public nam::DSP
{
public:
    IdentityModel() : nam::DSP (modelRate) {}

    void process (double** input, double** output, int numFrames) override
    {
        if (input[0] != output[0])
            std::copy (input[0], input[0] + numFrames, output[0]);
    }
};

// The framework's FFT in place on doubles. The inverse is left unscaled (the
// framework divides by the size; this multiplies it back).
void fft (std::vector<std::complex<double>>& data, const juce::dsp::FFT& transform, bool inverse)
{
    std::vector<juce::dsp::Complex<float>> in (data.size()), out (data.size());

    for (size_t i = 0; i < data.size(); ++i)
        in[i] = { (float) data[i].real(), (float) data[i].imag() };

    transform.perform (in.data(), out.data(), inverse);

    const double scale = inverse ? (double) data.size() : 1.0;

    for (size_t i = 0; i < data.size(); ++i)
        data[i] = { scale * (double) out[i].real(), scale * (double) out[i].imag() };
}

// The audio band whose dry/wet alignment matters. The wrapper's delay grows a
// little towards high frequencies (its low-pass sections); weighting the band
// evenly up to here keeps the comb of a half-wet mix smallest where it could
// be heard.
constexpr double measuredBandTop = 12000.0;

// The measurement runs one period of its signal (2^12 host samples) after a
// warm-up of a quarter period, in blocks of this size.
constexpr int measurementPeriodOrder = 12;
constexpr int measurementBlock = 512;

// The wrapper's delay in host samples at a usable rate that is not the model
// rate, with a parabolic fractional part; NaN when no clear delay was found.
// A periodic signal with a flat spectrum up to the band's top and scattered
// phases runs through a fresh resampler; after the warm-up, one period of the
// output is cross-correlated (circularly, through the FFT) with the input.
// Rounded, the result is the integer delay at which the input matches the
// output best.
double measureDelayAt (double rate)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const int order = measurementPeriodOrder;
    const int period = 1 << order;
    const int warmUp = period / 4;

    // At least 1600 bins at the lowest usable rate.
    const auto bins = (int) std::floor (std::min (measuredBandTop, 0.4 * rate) * (double) period / rate);

    // The signal: bins 1 to bins at equal level, phases from a fixed sequence.
    std::vector<std::complex<double>> spectrum ((size_t) period);
    std::uint32_t state = 0x2545f491u;

    for (int k = 1; k <= bins; ++k)
    {
        state = state * 1664525u + 1013904223u;
        const double phase = 2.0 * juce::MathConstants<double>::pi * (double) (state >> 8) / (double) (1u << 24);
        spectrum[(size_t) k] = std::polar (1.0, phase);
        spectrum[(size_t) (period - k)] = std::conj (spectrum[(size_t) k]);
    }

    const juce::dsp::FFT transform (order);

    auto signal = spectrum;
    fft (signal, transform, true);

    double peak = 0.0;
    for (const auto& v : signal)
        peak = std::max (peak, std::abs (v.real()));

    std::vector<double> input ((size_t) (warmUp + period));
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 0.5 * signal[i % (size_t) period].real() / peak;

    std::vector<double> output (input.size(), 0.0);
    IdentityModel identity;
    ResamplingNAM::Resampler resampler;
    resampler.prepareStream (rate, measurementBlock);
    resampler.process (&identity, input.data(), output.data(), (int) input.size());

    // Cross-correlation of the last period of the output with the input it
    // came from: both spectra, their product, back to time.
    std::vector<std::complex<double>> received ((size_t) period);
    for (size_t i = 0; i < received.size(); ++i)
        received[i] = output[(size_t) warmUp + i];

    fft (received, transform, false);

    double inputEnergy = 0.0, outputEnergy = 0.0;
    for (int i = 0; i < period; ++i)
    {
        inputEnergy += input[(size_t) i] * input[(size_t) i];
        outputEnergy += output[(size_t) (warmUp + i)] * output[(size_t) (warmUp + i)];
    }

    // The last period starts warmUp samples into the input's cycle.
    std::vector<std::complex<double>> correlation ((size_t) period);
    for (int k = 1; k <= bins; ++k)
    {
        const auto sent = spectrum[(size_t) k] * std::polar (1.0, 2.0 * juce::MathConstants<double>::pi * k * warmUp / period);
        correlation[(size_t) k] = received[(size_t) k] * std::conj (sent);
        correlation[(size_t) (period - k)] = std::conj (correlation[(size_t) k]);
    }

    fft (correlation, transform, true);

    // Scaled so that a pure delay of the input peaks at 1.
    const double scale = 0.5 / (peak * std::sqrt (inputEnergy * outputEnergy));
    const auto at = [&] (int lag) { return correlation[(size_t) ((lag + period) % period)].real() * scale; };

    int best = 0;
    for (int lag = 1; lag < period / 2; ++lag)
        if (at (lag) > at (best))
            best = lag;

    // A delay the warm-up did not cover, or no clear copy of the input.
    if (best >= warmUp || ! (at (best) > 0.5))
        return nan;

    const double a = at (best - 1), b = at (best), c = at (best + 1);
    const double curvature = a - 2.0 * b + c;
    return best + (curvature < 0.0 ? 0.5 * (a - c) / curvature : 0.0);
}

// An estimate of the wrapper's delay, within about three samples of the
// measured one; only used when a measurement fails.
int formulaLatency (double rate) noexcept
{
    const double x = rate / modelRate;

    // Below a quarter of the model rate the interpolators' and filters' share
    // of the delay is smaller.
    if (x < lowRateLimit)
        return (int) std::round (x * 18.0) + 3;

    const int a = (int) std::round (x * 16.0);

    if (rate < modelRate)
        return a + 4;

    return a + (int) std::ceil (x * 4.0) + 2;
}

// Measured delays by host rate, compared exactly. A full table overwrites
// its oldest entry.
struct LatencyCache
{
    juce::CriticalSection lock;
    std::array<double, 32> rates {};
    std::array<int, 32> latencies {};
    size_t used = 0, next = 0;

    bool find (double rate, int& latency) const noexcept
    {
        for (size_t i = 0; i < used; ++i)
        {
            if (rates[i] == rate)
            {
                latency = latencies[i];
                return true;
            }
        }

        return false;
    }
};

LatencyCache& latencyCache() noexcept
{
    static LatencyCache cache;
    return cache;
}
} // namespace

//==============================================================================
int ResamplingNAM::Resampler::getMeasuredLatencySamples (double rate)
{
    rate = usableHostSampleRate (rate);

    if (atModelRate (rate))
        return 0;

    auto& cache = latencyCache();
    int latency = 0;

    {
        const juce::ScopedLock lock (cache.lock);
        if (cache.find (rate, latency))
            return latency;
    }

    // Outside the lock: two threads asking for a new rate at once both
    // measure it, and get the same answer. Running out of memory throws
    // from here, before anything is remembered.
    const double delay = measureDelayAt (rate);

    // No clear delay found: the estimate is the best there is. Not
    // remembered, like any value that was not measured.
    if (! std::isfinite (delay))
        return formulaLatency (rate);

    latency = (int) std::lround (delay);

    const juce::ScopedLock lock (cache.lock);
    if (! cache.find (rate, latency))
    {
        cache.rates[cache.next] = rate;
        cache.latencies[cache.next] = latency;
        cache.next = (cache.next + 1) % cache.rates.size();
        cache.used = std::min (cache.used + 1, cache.rates.size());
    }

    return latency;
}

int ResamplingNAM::Resampler::getLatencySamples (double rate) noexcept
{
    try
    {
        return getMeasuredLatencySamples (rate);
    }
    catch (...) // out of memory: the estimate serves this call only
    {
        return formulaLatency (usableHostSampleRate (rate));
    }
}

double ResamplingNAM::Resampler::measureDelay (double rate) noexcept
{
    rate = usableHostSampleRate (rate);

    if (atModelRate (rate))
        return std::numeric_limits<double>::quiet_NaN();

    try
    {
        return measureDelayAt (rate);
    }
    catch (...) // out of memory
    {
        return std::numeric_limits<double>::quiet_NaN();
    }
}

void ResamplingNAM::Resampler::prepare (double rate, int newBlockSize)
{
    prepareStream (rate, newBlockSize);
    latencySamples = getLatencySamples (hostSampleRate);
}

void ResamplingNAM::Resampler::prepareStream (double rate, int newBlockSize)
{
    rate = usableHostSampleRate (rate);
    hostSampleRate = rate;
    resamplingActive = ! atModelRate (rate);
    blockSize = std::clamp (newBlockSize, 1, maximumBlockSize);

    inputFifo.clear();
    outputFifo.clear();
    inputFifoReadPos = 0;
    outputFifoReadPos = 0;
    inputInterpolator.reset();
    outputInterpolator.reset();
    latencySamples = 0;
    modelOutputFailed = false;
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

    const auto c = (size_t) std::max (blockSize, 64) * 4;
    const auto m = (size_t) std::ceil ((double) c / inputSpeedRatio) + 32;
    modelBuffer.assign (m, 0.0f);
    modelBufferDouble.assign (m, 0.0);

    // Appending stays within these capacities, so the audio thread never allocates.
    inputFifo.reserve (8 * c + 8192);
    outputFifo.reserve (8 * m + 8192);
    outputFifo.assign ((size_t) outputFifoPrefill, 0.0f);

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
}

void ResamplingNAM::Resampler::process (nam::DSP* dsp, const double* input, double* output, int numFrames) noexcept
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
            runModelInPieces (*dsp, const_cast<double*> (in), out, n);

            // Whatever non-finite value a model emits stops here; the rest
            // is taken out of the others.
            for (int i = 0; i < n; ++i)
            {
                if (std::isfinite (out[i]))
                {
                    out[i] -= modelRestOutput;
                }
                else
                {
                    out[i] = 0.0;
                    modelOutputFailed = true;
                }
            }

            continue;
        }

        float* chunk = chunkBuffer.data();

        for (int i = 0; i < n; ++i)
        {
            const auto v = (float) in[i];
            chunk[i] = std::isfinite (v) ? v : 0.0f;
        }

        processResampled (dsp, chunk, n);

        for (int i = 0; i < n; ++i)
            out[i] = (double) chunk[i];
    }
}

void ResamplingNAM::Resampler::processResampled (nam::DSP* dsp, float* samples, int n) noexcept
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

            runModel (dsp, modelBuffer.data(), k);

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

void ResamplingNAM::Resampler::advanceOnSilence (int numFrames) noexcept
{
    // At the model's rate the stream has no position of its own.
    if (! resamplingActive)
        return;

    for (int start = 0; start < numFrames; start += blockSize)
    {
        const int n = std::min (blockSize, numFrames - start);
        float* chunk = chunkBuffer.data();
        std::fill (chunk, chunk + n, 0.0f);
        processResampled (nullptr, chunk, n);
    }
}

void ResamplingNAM::Resampler::runModel (nam::DSP* dsp, float* samples, int k) noexcept
{
    if (dsp == nullptr)
    {
        std::fill (samples, samples + k, 0.0f);
        return;
    }

    double* buffer = modelBufferDouble.data();

    for (int i = 0; i < k; ++i)
        buffer[i] = (double) samples[i];

    runModelInPieces (*dsp, buffer, buffer, k);

    // Whatever non-finite value a model emits stops here; the rest is taken
    // out of the others.
    for (int i = 0; i < k; ++i)
    {
        const auto v = (float) (buffer[i] - modelRestOutput);

        if (std::isfinite (v))
        {
            samples[i] = v;
        }
        else
        {
            samples[i] = 0.0f;
            modelOutputFailed = true;
        }
    }
}

//==============================================================================
ResamplingNAM::ResamplingNAM (std::unique_ptr<nam::DSP> innerModel, double hostSampleRate)
    : nam::DSP (usableHostSampleRate (hostSampleRate)),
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

    const double rate = usableHostSampleRate (hostSampleRate);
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

void ResamplingNAM::measureRestOutput()
{
    resampler.modelRestOutput = 0.0;

    if (model == nullptr)
        return;

    std::vector<double> silence ((size_t) restMeasureBlock), output ((size_t) restMeasureBlock);

    for (int done = 0; done < restMeasureSamples; done += restMeasureBlock)
    {
        std::fill (silence.begin(), silence.end(), 0.0);
        runModelInPieces (*model, silence.data(), output.data(), restMeasureBlock);

        if (! std::all_of (output.begin(), output.end(), [] (double v) { return std::isfinite (v); }))
            return;

        const auto [lowest, highest] = std::minmax_element (output.begin(), output.end());

        if (*highest - *lowest <= restOutputTolerance)
        {
            resampler.modelRestOutput = output.back();
            return;
        }
    }
}

void ResamplingNAM::Reset (double sampleRate, int maxBufferSize)
{
    const double rate = usableHostSampleRate (sampleRate);
    mExpectedSampleRate = rate;

    const int block = std::clamp (maxBufferSize, 1, maximumBlockSize);
    resampler.prepare (rate, block);

    if (model != nullptr)
    {
        model->SetPrewarmOnReset (false);
        model->Reset (modelRate, innerBlockSize (block, rate));
    }
}
