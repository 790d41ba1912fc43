/*
 * Holds the state shared by every model: the sample rates (non-finite ones stored as -1), the
 * maximum buffer size (never below 0), optional loudness and level values with flags saying
 * whether they were set, and the prewarm-on-reset flag. Each model copies that flag at
 * construction from a per-thread default. Reset() records the rate and size and then, if the flag
 * is set, prewarms by pushing blocks of zeros through the model's own process(). Changing the
 * thread's default affects only models constructed afterwards on that thread.
 */
#include "nam/dsp.h"

#include <algorithm>
#include <cmath>

namespace nam
{
namespace
{
// Read once per model, in the constructor, so changing it never alters a model that already
// exists.
thread_local bool defaultPrewarmOnReset = true;

double sanitiseRate (double rate) noexcept
{
    // -1 is the same "unknown rate" value that buildModel uses for an absent rate.
    return std::isfinite (rate) ? rate : -1.0;
}
} // namespace

DSP::DSP (double expectedSampleRate)
    : mExpectedSampleRate (sanitiseRate (expectedSampleRate)),
      mPrewarmOnReset (defaultPrewarmOnReset)
{
}

DSP::~DSP() = default;

void DSP::prewarm()
{
    // A model that was never sized gets 4096-frame blocks before the zeros are processed.
    if (mMaxBufferSize <= 0)
        SetMaxBufferSize (4096);

    const int samples = PrewarmSamples();
    if (samples <= 0)
        return;

    // Blocks of the maximum buffer size; a hostile maximum (say 2^30) is cut
    // to kMaxPrewarmBlock so that the zeros fit in memory.
    constexpr int kMaxPrewarmBlock = 65536;
    // Every pass processes a full block, so the total can exceed PrewarmSamples(): 2048 samples
    // with blocks of 1000 run three blocks, 3000 samples.
    const int blockSize = std::clamp (mMaxBufferSize, 1, kMaxPrewarmBlock);
    std::vector<double> buffer ((size_t) blockSize, 0.0);

    for (int done = 0; done < samples; done += blockSize)
    {
        // process() writes its output into this same buffer, so it is zeroed again before each
        // pass.
        std::fill (buffer.begin(), buffer.end(), 0.0);
        double* channel = buffer.data();
        process (&channel, &channel, blockSize);
    }
}

void DSP::Reset (double sampleRate, int maxBufferSize)
{
    mExternalSampleRate = sanitiseRate (sampleRate);
    // This is a virtual call, so a BlockModel resizes its buffers and clears its state here,
    // before prewarm() runs.
    SetMaxBufferSize (maxBufferSize);

    if (mPrewarmOnReset)
        prewarm();
}

void DSP::SetPrewarmOnReset (bool shouldPrewarm)
{
    mPrewarmOnReset = shouldPrewarm;
}

void DSP::SetMaxBufferSize (int maxBufferSize)
{
    // A negative size becomes 0, which prewarm() and BlockModel::process() treat as not yet sized.
    mMaxBufferSize = std::max (0, maxBufferSize);
}

void DSP::SetLoudness (double loudness) noexcept
{
    mLoudness = loudness;
    mHasLoudness = true;
}

void DSP::SetInputLevel (double level) noexcept
{
    mInputLevel = level;
    mHasInputLevel = true;
}

void DSP::SetOutputLevel (double level) noexcept
{
    mOutputLevel = level;
    mHasOutputLevel = true;
}

bool DSP::GetDefaultPrewarmOnReset() noexcept { return defaultPrewarmOnReset; }
void DSP::SetDefaultPrewarmOnReset (bool shouldPrewarm) noexcept { defaultPrewarmOnReset = shouldPrewarm; }
} // namespace nam
