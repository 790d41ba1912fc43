#pragma once

// Shared helpers of the A2 tests: a configuration of the A2 shape, random
// weights, and running a model over a signal in chosen block sizes.

#include "a2_fast/A2Fast.h"
#include "support/A2Reference.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace a2test
{
// A "WaveNet" configuration of the A2 shape, written the way the training tool
// writes the built-in profiles.
inline nlohmann::json makeA2Config (int channels)
{
    using nlohmann::json;
    json activations = json::array();
    json gating = json::array();
    for (int i = 0; i < 23; ++i)
    {
        activations.push_back ({ { "type", "LeakyReLU" }, { "negative_slope", 0.01 } });
        gating.push_back ("none");
    }

    json layer = {
        { "input_size", 1 },
        { "condition_size", 1 },
        { "channels", channels },
        { "bottleneck", channels },
        { "kernel_sizes", { 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6 } },
        { "dilations", { 1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239 } },
        { "activation", activations },
        { "gating_mode", gating },
        { "gated", false },
        { "head1x1", { { "active", false } } },
        { "layer1x1", { { "active", true }, { "groups", 1 } } },
        { "head", { { "out_channels", 1 }, { "kernel_size", 16 }, { "head_dilation", 1 }, { "bias", true } } },
    };

    return json { { "layers", json::array ({ layer }) }, { "head", nullptr }, { "in_channels", 1 }, { "head_scale", 0.1 } };
}

// Weights small enough that 23 residual layers stay in a sane range.
inline std::vector<float> randomWeights (int channels, std::uint32_t seed, std::size_t count = 0)
{
    std::mt19937 random (seed);
    const float spread = channels == 3 ? 0.35f : 0.18f;
    std::uniform_real_distribution<float> value (-spread, spread);
    std::vector<float> weights (count != 0 ? count : a2ref::weightCount (channels));
    for (auto& w : weights)
        w = value (random);
    return weights;
}

inline std::vector<double> randomSignal (std::size_t count, std::uint32_t seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> value (-1.0, 1.0);
    std::vector<double> signal (count);
    for (auto& s : signal)
        s = value (random);
    return signal;
}

inline std::unique_ptr<nam::DSP> makeFastModel (int channels, std::vector<float> weights)
{
    auto config = nam::wavenet::a2_fast::create_a2_fast_config (makeA2Config (channels), 48000.0);
    return config->create (std::move (weights), 48000.0);
}

// Runs the signal through the model in consecutive blocks whose sizes cycle
// through blockSizes. Every third block is processed in place (input and
// output the same array), as the engine does.
inline std::vector<double> runInBlocks (nam::DSP& model, const std::vector<double>& signal, const std::vector<int>& blockSizes)
{
    std::vector<double> output (signal.size());
    std::vector<double> scratch;
    std::size_t position = 0;
    for (std::size_t b = 0; position < signal.size(); ++b)
    {
        const int n = (int) std::min<std::size_t> ((std::size_t) blockSizes[b % blockSizes.size()], signal.size() - position);
        if (b % 3 == 2)
        {
            scratch.assign (signal.begin() + (std::ptrdiff_t) position, signal.begin() + (std::ptrdiff_t) position + n);
            double* channel = scratch.data();
            model.process (&channel, &channel, n);
            std::copy (scratch.begin(), scratch.begin() + n, output.begin() + (std::ptrdiff_t) position);
        }
        else
        {
            double* in = const_cast<double*> (signal.data() + position);
            double* out = output.data() + position;
            model.process (&in, &out, n);
        }
        position += (std::size_t) n;
    }
    return output;
}

// Same float, bit for bit (so -0 differs from +0, and NaNs compare by payload).
inline bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}
} // namespace a2test
