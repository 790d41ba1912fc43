#pragma once

// The model interface every neural model of the library implements.
//
// Samples cross the interface in double precision; a model computes in
// whatever precision it likes inside. One input and one output channel.
// Every model accepts the same array as input and output.

#include <vector>

namespace nam
{
class DSP
{
public:
    explicit DSP (double expectedSampleRate);
    DSP (const DSP&) = delete;
    DSP& operator= (const DSP&) = delete;

    // Virtual operations, in this order (the order is part of the interface).
    virtual ~DSP();

    // Runs PrewarmSamples() zeros through process(), in blocks of the maximum
    // buffer size (4096 when none is set yet), so that the model's history
    // holds its steady response to silence.
    virtual void prewarm();

    // Processes channel 0 of input into channel 0 of output, numFrames >= 0.
    virtual void process (double** input, double** output, int numFrames) = 0;

    // How many zero samples prewarm() runs: the model's receptive field.
    virtual int PrewarmSamples() { return 0; }

    // Records the external rate, calls SetMaxBufferSize() through its virtual
    // slot and prewarms only when the prewarm-on-reset flag is set.
    virtual void Reset (double sampleRate, int maxBufferSize);

    virtual void SetPrewarmOnReset (bool shouldPrewarm);

    // Sizes the model for blocks of up to maxBufferSize frames.
    virtual void SetMaxBufferSize (int maxBufferSize);

    // Non-virtual accessors.
    double GetExpectedSampleRate() const noexcept { return mExpectedSampleRate; }
    double GetExternalSampleRate() const noexcept { return mExternalSampleRate; }
    int GetMaxBufferSize() const noexcept { return mMaxBufferSize; }
    bool GetPrewarmOnReset() const noexcept { return mPrewarmOnReset; }
    int NumInputChannels() const noexcept { return 1; }
    int NumOutputChannels() const noexcept { return 1; }

    bool HasLoudness() const noexcept { return mHasLoudness; }
    double GetLoudness() const noexcept { return mLoudness; }
    void SetLoudness (double loudness) noexcept;

    bool HasInputLevel() const noexcept { return mHasInputLevel; }
    double GetInputLevel() const noexcept { return mInputLevel; }
    void SetInputLevel (double level) noexcept;

    bool HasOutputLevel() const noexcept { return mHasOutputLevel; }
    double GetOutputLevel() const noexcept { return mOutputLevel; }
    void SetOutputLevel (double level) noexcept;

    // The prewarm-on-reset flag that models constructed on the calling thread
    // start with (true unless changed). get_dsp() sets it for the duration of
    // a build when asked to.
    static bool GetDefaultPrewarmOnReset() noexcept;
    static void SetDefaultPrewarmOnReset (bool shouldPrewarm) noexcept;

protected:
    double mExpectedSampleRate;
    double mExternalSampleRate = -1.0;
    int mMaxBufferSize = 0;
    bool mPrewarmOnReset;

private:
    bool mHasLoudness = false;
    double mLoudness = 0.0;
    bool mHasInputLevel = false;
    double mInputLevel = 0.0;
    bool mHasOutputLevel = false;
    double mOutputLevel = 0.0;
};

// A model whose size can be scaled down at run time (0.0 = smallest variant,
// 1.0 = full model).
class SlimmableModel
{
public:
    virtual ~SlimmableModel() = default;
    virtual void SetSlimmableSize (double size) = 0;
};
} // namespace nam
