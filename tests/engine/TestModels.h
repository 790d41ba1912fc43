#pragma once

// Small models for the engine's tests: their output is known exactly, so a
// test sees what the wrapper and the chain do around them.

#include <nam/dsp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace testmodels
{
// Output = input.
class IdentityModel : public nam::DSP
{
public:
    IdentityModel() : nam::DSP (48000.0) {}

    void process (double** input, double** output, int numFrames) override
    {
        if (input[0] != output[0])
            std::copy (input[0], input[0] + numFrames, output[0]);
    }
};

// Output = gain * input; records the largest block it was handed and whether
// it ever saw a non-finite input.
class ProbeModel : public nam::DSP
{
public:
    explicit ProbeModel (double g = 1.0) : nam::DSP (48000.0), gain (g) {}

    void process (double** input, double** output, int numFrames) override
    {
        largestBlock = std::max (largestBlock, numFrames);

        for (int i = 0; i < numFrames; ++i)
        {
            if (! std::isfinite (input[0][i]))
                sawNonFinite = true;

            output[0][i] = gain * input[0][i];
        }
    }

    double gain;
    int largestBlock = 0;
    bool sawNonFinite = false;
};

// Outputs NaN for a stretch of samples, identity otherwise.
class GlitchModel : public nam::DSP
{
public:
    GlitchModel (long long first, long long count) : nam::DSP (48000.0), glitchStart (first), glitchCount (count) {}

    void process (double** input, double** output, int numFrames) override
    {
        for (int i = 0; i < numFrames; ++i, ++position)
        {
            const bool glitch = position >= glitchStart && position < glitchStart + glitchCount;
            output[0][i] = glitch ? std::numeric_limits<double>::quiet_NaN() : input[0][i];
        }
    }

    long long glitchStart, glitchCount, position = 0;
};

// Deterministic white noise in -0.5..0.5.
inline std::vector<double> noise (int n, unsigned seed = 12345u)
{
    std::vector<double> x ((size_t) n);
    unsigned state = seed;

    for (auto& v : x)
    {
        state = state * 1664525u + 1013904223u;
        v = (double) (state >> 8) / (double) (1u << 24) - 0.5;
    }

    return x;
}
} // namespace testmodels
