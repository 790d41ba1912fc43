#pragma once

#include <nam/dsp.h>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// A model that runs another model (the inner model) at 48 kHz whatever the
// host's rate: Lagrange interpolation to 48 kHz and back, with low-pass
// sections guarding both conversions. At 48 kHz the host's samples go to the
// inner model unchanged. Non-finite samples never reach the inner model from
// the conversion and never leave the wrapper; a filter section that produced
// one starts afresh.
//
// A host rate below minimumHostSampleRate, above maximumHostSampleRate or
// not a number is unusable and runs as modelSampleRate. (Far below the
// lowest rate the buffers that hold a block's worth of model samples would
// grow without bound.)
class ResamplingNAM : public nam::DSP
{
public:
    static constexpr double modelSampleRate = 48000.0;
    static constexpr double minimumHostSampleRate = 8000.0;
    static constexpr double maximumHostSampleRate = 768000.0;

    // The largest stretch of host samples the wrapper converts at once; a
    // larger preparation is taken as this, and longer blocks run in pieces of
    // it with the same output.
    static constexpr int maximumBlockSize = 8192;

    // The rate itself when it is usable, else modelSampleRate.
    static double usableHostSampleRate (double rate) noexcept
    {
        // Both comparisons fail for NaN.
        return (rate >= minimumHostSampleRate && rate <= maximumHostSampleRate) ? rate : modelSampleRate;
    }

    class Resampler
    {
    public:
        // Sets the stream up for this rate and block size and records the
        // wrapper's latency at the rate (getLatencySamples).
        void prepare (double hostSampleRate, int blockSize);

        // prepare() without the latency: sizes the buffers, designs the filters
        // and empties the stream; latencySamples stays 0.
        void prepareStream (double hostSampleRate, int blockSize);

        void process (nam::DSP* dsp, const double* input, double* output, int numFrames) noexcept;
        void processResampled (nam::DSP* dsp, float* samples, int numFrames) noexcept;
        // Runs the model, or, for a null model, plays the model's rest
        // (zeros) in its place.
        void runModel (nam::DSP* dsp, float* samples, int numFrames) noexcept;

        // Runs the conversion on numFrames samples of silence with the model
        // at rest, without running the model: a resting model plays zeros
        // and keeps its state. The stream then stands where it would stand
        // had the model run through the silence, so a channel that rested
        // while another played stays on that channel's grid of model samples.
        void advanceOnSilence (int numFrames) noexcept;

        // The delay in host samples that one wrapper adds at this host rate,
        // rounded to the nearest sample: measured the first time a rate is
        // asked for (a broadband signal through a fresh resampler around an
        // identity model, up to about a millisecond) and remembered after
        // that. 0 at the model rate. Allocates, so never call it on the audio
        // thread. Throws std::bad_alloc when memory for the measurement runs
        // out; nothing is remembered then.
        static int getMeasuredLatencySamples (double hostSampleRate);

        // getMeasuredLatencySamples, or an estimate within about three
        // samples of it for the one call whose measurement ran out of memory.
        static int getLatencySamples (double hostSampleRate) noexcept;

        // The measurement behind getLatencySamples, every time anew: the delay
        // with its fractional part, or NaN at the model rate and wherever no
        // clear delay can be found.
        static double measureDelay (double hostSampleRate) noexcept;

        bool resamplingActive = false;
        bool hostAboveModelRate = false;
        bool hostBelowModelRate = false;
        double hostSampleRate = 48000.0;
        double inputSpeedRatio = 1.0;
        double outputSpeedRatio = 1.0;
        int blockSize = 1;
        int latencySamples = 0;
        juce::LagrangeInterpolator inputInterpolator;
        juce::LagrangeInterpolator outputInterpolator;
        std::array<juce::dsp::IIR::Filter<float>, 2> antiAliasFilters;
        std::array<juce::dsp::IIR::Filter<float>, 2> antiImageFilters;
        std::array<juce::dsp::IIR::Filter<float>, 2> modelOutputFilters;
        std::vector<float> chunkBuffer;
        std::vector<float> inputFifo;
        std::vector<float> outputFifo;
        std::vector<float> modelBuffer;
        std::vector<double> modelBufferDouble;
        std::uint64_t inputFifoReadPos = 0;
        std::uint64_t outputFifoReadPos = 0;

        // Set (on the audio thread) once the inner model has emitted a
        // non-finite sample since the last prepare. Such a model usually
        // stays broken; its owner replaces it.
        bool modelOutputFailed = false;

        // What the inner model plays on silence, taken out of all it plays
        // at its own rate, before the output conversion: the model rests at
        // zero, so switching it in or out of a chain that rests steps by
        // nothing. Set when the model is built (measureRestOutput).
        double modelRestOutput = 0.0;
    };

    ResamplingNAM (std::unique_ptr<nam::DSP> innerModel, double hostSampleRate);
    ~ResamplingNAM() override;

    void prewarm() override;
    void process (double** input, double** output, int numFrames) override;
    void Reset (double sampleRate, int maxBufferSize) override;

    // Single-channel form of process().
    void process (const double* input, double* output, int numFrames) noexcept;

    // Runs the inner model on silence until its output holds one value, to
    // within restOutputTolerance over a whole block, and takes that value out
    // of everything it plays from now on. A model that does not come to such
    // a value within restMeasureSamples keeps its output as it is (nothing is
    // taken out). Leaves the model as the silence left it: a model that was
    // prewarmed stands where it stood. Allocates; never on the audio thread.
    // Throws std::bad_alloc when memory runs out.
    void measureRestOutput();

    static constexpr double restOutputTolerance = 1.0e-10;
    static constexpr int restMeasureBlock = 512;
    static constexpr int restMeasureSamples = 128 * restMeasureBlock;

    std::unique_ptr<nam::DSP> model;
    Resampler resampler;
};
