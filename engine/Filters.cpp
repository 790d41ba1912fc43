/*
 * HighPassBiquad turns a rate, cutoff and q into high-pass coefficients divided by a0, then
 * filters blocks in place in double and checks its state once per block; ToneBiquad divides the
 * caller's coefficients by their a0 and filters single samples in float, carrying two partial
 * sums.
 */
#include "Filters.h"

#include <algorithm>
#include <cmath>

void HighPassBiquad::setHighPass (double sampleRate, double cutoff, double q) noexcept
{
    // An invalid rate keeps the previous coefficients.
    if (sampleRate <= 0.0)
        return;

    // Written so that a NaN cutoff also lands on the 1 Hz floor.
    cutoff = ! (cutoff >= 1.0) ? 1.0 : std::min (cutoff, 0.45 * sampleRate);

    // 2π times cutoff over rate: 20 Hz at 48000 Hz gives w0 ≈ 0.00262 rad.
    const double w0 = cutoff * 6.283185307179586 / sampleRate;
    const double cs = std::cos (w0);
    const double sn = std::sin (w0);
    const double alpha = sn / (2.0 * q);
    const double a0 = 1.0 + alpha;

    // Every coefficient is divided by a0, so the recurrence needs no division.
    b0 = (1.0 + cs) * 0.5 / a0;
    b1 = -(1.0 + cs) / a0;
    b2 = (1.0 + cs) * 0.5 / a0;
    a1 = -2.0 * cs / a0;
    a2 = (1.0 - alpha) / a0;
}

namespace
{
// A state that went non-finite would stay so forever: the filter starts
// afresh and what it produced in the block is silenced. Normal audio never
// gets here.
template <typename Sample>
void silenceNonFinite (Sample* samples, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        if (! std::isfinite (samples[i]))
            samples[i] = Sample (0);
}
} // namespace

template <typename Sample>
void HighPassBiquad::processInPlace (Sample* samples, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        samples[i] = (Sample) processSample ((double) samples[i]);

    // Checked once, after the block; then only the samples that came out non-finite are zeroed.
    if (n > 0 && ! hasFiniteState())
    {
        reset();
        silenceNonFinite (samples, n);
    }
}

void HighPassBiquad::process (double* samples, int n) noexcept
{
    processInPlace (samples, n);
}

void HighPassBiquad::process (float* samples, int n) noexcept
{
    processInPlace (samples, n);
}

bool HighPassBiquad::hasFiniteState() const noexcept
{
    return std::isfinite (y1) && std::isfinite (y2) && std::isfinite (x1) && std::isfinite (x2);
}

void HighPassBiquad::reset() noexcept
{
    x1 = x2 = y1 = y2 = 0.0;
}

void ToneBiquad::setCoefficients (const float* c) noexcept
{
    // An a0 of zero leaves the coefficients unscaled.
    const float k = c[3] != 0.0f ? 1.0f / c[3] : 1.0f;
    b0 = k * c[0];
    b1 = k * c[1];
    b2 = k * c[2];
    a1 = k * c[4];
    a2 = k * c[5];
}

float ToneBiquad::processSample (float in) noexcept
{
    // The output is b0 times the input plus the carried sum; s1 and s2 carry the rest into the
    // next two samples.
    const float y = b0 * in + s1;
    s1 = b1 * in - a1 * y + s2;
    s2 = b2 * in - a2 * y;
    return y;
}

void ToneBiquad::reset() noexcept
{
    s1 = s2 = 0.0f;
}

bool ToneBiquad::hasFiniteState() const noexcept
{
    return std::isfinite (s1) && std::isfinite (s2);
}
