#pragma once

// Measuring delays and levels from outside, for the engine's tests. The test
// signal is periodic and correlations run over whole periods, so a delay is
// found exactly, without the scatter a random signal's finite run would add.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <vector>

namespace measure
{
// The host rates at which the dry and wet paths must line up: the usual ones,
// and rates in between where a closed formula for the wrapper's delay once
// went wrong (by up to 2.6 samples).
inline constexpr double alignmentRates[] = { 8000.0,  11025.0, 13500.0, 14000.0, 16000.0,  22050.0,  32000.0, 44100.0,
                                             48000.0, 48001.0, 50000.0, 56000.0, 60000.0,  64000.0,  72000.0, 80000.0,
                                             88200.0, 96000.0, 176400.0, 192000.0, 384000.0, 768000.0 };

// `length` samples of a periodic signal: equal-level cosines at every
// multiple of rate / period from lowHz to highHz, phases from a fixed
// sequence, peak `peak`.
inline std::vector<double> periodicBroadband (double rate, int period, double lowHz, double highHz, size_t length,
                                              double peak = 0.5)
{
    const double pi = 3.14159265358979323846;
    const auto n = (size_t) period;
    std::vector<double> cosines (n), sines (n), cycle (n, 0.0);

    for (size_t i = 0; i < n; ++i)
    {
        cosines[i] = std::cos (2.0 * pi * (double) i / (double) period);
        sines[i] = std::sin (2.0 * pi * (double) i / (double) period);
    }

    std::uint64_t state = 88172645463325252ull;

    for (auto k = (size_t) std::ceil (lowHz * period / rate); (double) k * rate / period <= highHz && k < n / 2; ++k)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const double phase = 2.0 * pi * (double) (state % 1000003u) / 1000003.0;
        const double c = std::cos (phase), s = std::sin (phase);

        for (size_t i = 0; i < n; ++i)
        {
            const size_t j = (k * i) % n;
            cycle[i] += c * cosines[j] - s * sines[j];
        }
    }

    double largest = 0.0;
    for (double v : cycle)
        largest = std::max (largest, std::abs (v));

    std::vector<double> x (length);
    for (size_t i = 0; i < length; ++i)
        x[i] = peak * cycle[i % n] / largest;

    return x;
}

// The lag at which y best matches x, with a parabolic fractional part: the
// cross-correlation of y[from, from + count) with x, for lags minLag to maxLag.
// With a periodic x and whole periods counted, a pure delay is found exactly.
// NaN when the window or a lag reaches past either signal.
inline double delayOf (const std::vector<double>& x, const std::vector<double>& y, size_t from, size_t count,
                       int minLag, int maxLag)
{
    if ((long long) from - maxLag < 0 || (long long) (from + count) - minLag > (long long) x.size()
        || from + count > y.size() || minLag > maxLag)
        return std::numeric_limits<double>::quiet_NaN();

    std::vector<double> cc ((size_t) (maxLag - minLag + 1), 0.0);

    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        for (size_t i = from; i < from + count; ++i)
            sum += x[(size_t) ((long long) i - lag)] * y[i];
        cc[(size_t) (lag - minLag)] = sum;
    }

    const auto best = (size_t) (std::max_element (cc.begin(), cc.end()) - cc.begin());

    if (best == 0 || best == cc.size() - 1)
        return minLag + (double) best;

    const double a = cc[best - 1], b = cc[best], c = cc[best + 1];
    return minLag + (double) best + 0.5 * (a - c) / (a - 2.0 * b + c);
}

// The complex amplitude of frequency f in y[from, from + count).
inline std::complex<double> component (const std::vector<double>& y, size_t from, size_t count, double rate, double f)
{
    const double pi = 3.14159265358979323846;
    std::complex<double> sum;

    for (size_t i = from; i < from + count; ++i)
        sum += y[i] * std::polar (1.0, -2.0 * pi * f * (double) i / rate);

    return 2.0 * sum / (double) count;
}
} // namespace measure
