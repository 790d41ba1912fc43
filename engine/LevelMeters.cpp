#include "LevelMeters.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float silenceDecibels = -60.0f;
constexpr float minimumDecibels = -100.0f; // the framework's gain-to-decibels floor

// 20 * log10 (level) for a positive level, floored like the framework's
// gain-to-decibels conversion.
float levelToDecibels (float level) noexcept
{
    if (! (level > 0.0f))
        return minimumDecibels;

    return std::max (minimumDecibels, 20.0f * std::log10 (level));
}

float peakToDecibels (float peak) noexcept
{
    if (peak <= 1.0e-12f || ! (peak > 0.0f))
        return silenceDecibels;

    return std::max (levelToDecibels (peak), silenceDecibels);
}

template <typename Sample>
float blockPeak (const Sample* x, int n) noexcept
{
    float peak = 0.0f;

    if (x == nullptr)
        return peak;

    for (int i = 0; i < n; ++i)
    {
        // A NaN never compares greater, so it cannot raise the peak.
        const auto v = (float) std::abs (x[i]);

        if (v > peak)
            peak = v;
    }

    return peak;
}
} // namespace

float peakDecibels (const double* x, int n) noexcept
{
    return peakToDecibels (blockPeak (x, n));
}

float peakDecibels (const float* x, int n) noexcept
{
    return peakToDecibels (blockPeak (x, n));
}

void RmsMeter::setWindowLength (std::size_t n)
{
    squares.assign (n, 0.0f);
    position = 0;
    sum = 0.0;
}

template <typename Sample>
static float processRms (std::vector<float>& squares, std::size_t& position, double& sum,
                         const Sample* x, int n) noexcept
{
    const auto window = squares.size();

    if (x == nullptr || n <= 0 || window == 0)
        return 0.0f;

    for (int i = 0; i < n; ++i)
    {
        const auto v = (float) x[i];
        float q = v * v;

        // A non-finite sample would poison the running sum for good.
        if (! std::isfinite (q))
            q = 0.0f;

        sum += (double) (q - squares[position]);
        squares[position] = q;

        if (++position == window)
            position = 0;
    }

    auto mean = sum / (double) window;

    if (mean < 0.0 || std::isnan (mean))
        mean = 0.0;

    return (float) std::sqrt (mean);
}

float RmsMeter::process (const double* x, int n) noexcept
{
    return processRms (squares, position, sum, x, n);
}

float RmsMeter::process (const float* x, int n) noexcept
{
    return processRms (squares, position, sum, x, n);
}

float rmsToDecibels (float rms) noexcept
{
    if (rms <= 1.0e-12f)
        return silenceDecibels;

    // +3.0103 dB so that a full-scale sine reads 0 dB, as on the peak meter.
    const float d = levelToDecibels (rms) + 3.0103f;
    return std::max (d, silenceDecibels);
}

float atomicMaxFloat (std::atomic<float>& target, float value) noexcept
{
    float current = target.load();

    // If the reader swaps the field in between, the exchange fails and the
    // loop retries against what it finds, so the block's peak still lands.
    while (current < value)
    {
        if (target.compare_exchange_weak (current, value))
            break;
    }

    return current;
}
