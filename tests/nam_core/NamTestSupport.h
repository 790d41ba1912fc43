#pragma once

// Helpers shared by the model library's tests: documents, random weights,
// running a model over a signal in blocks.

#include "nam/model_config.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace namtest
{
inline nlohmann::json document (const std::string& architecture, nlohmann::json config, const std::vector<float>& weights,
                                const std::string& version = "0.7.0")
{
    nlohmann::json d;
    d["version"] = version;
    d["architecture"] = architecture;
    d["config"] = std::move (config);
    d["weights"] = weights;
    d["sample_rate"] = 48000;
    return d;
}

inline std::vector<float> randomWeights (size_t count, float scale, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-scale, scale);
    std::vector<float> w (count);
    for (auto& v : w)
        v = dist (rng);
    return w;
}

// A test signal: a decaying chirp plus noise, within [-1, 1].
inline std::vector<double> testSignal (size_t count, unsigned seed = 7)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> noise (-0.3, 0.3);
    std::vector<double> x (count);
    for (size_t i = 0; i < count; ++i)
        x[i] = 0.6 * std::sin (0.001 * (double) (i * i) / 16.0) * std::exp (-(double) i / (double) (count + 1)) + noise (rng);
    return x;
}

// Runs x through the model in blocks whose sizes cycle through blockSizes.
// The same buffer is passed as input and output.
inline std::vector<double> runInBlocks (nam::DSP& model, const std::vector<double>& x, const std::vector<int>& blockSizes)
{
    std::vector<double> buffer = x;
    size_t done = 0;
    size_t which = 0;
    while (done < buffer.size())
    {
        const int n = (int) std::min<size_t> ((size_t) blockSizes[which++ % blockSizes.size()], buffer.size() - done);
        double* channel = buffer.data() + done;
        model.process (&channel, &channel, n);
        done += (size_t) n;
    }
    return buffer;
}

inline double maxAbsDifference (const std::vector<double>& a, const std::vector<double>& b)
{
    double worst = 0.0;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        worst = std::max (worst, std::fabs (a[i] - b[i]));
    return a.size() == b.size() ? worst : INFINITY;
}

template <typename T>
std::vector<double> toDouble (const std::vector<T>& v)
{
    return std::vector<double> (v.begin(), v.end());
}

inline double maxAbs (const std::vector<double>& v)
{
    double m = 0.0;
    for (const double x : v)
        m = std::max (m, std::fabs (x));
    return m;
}

// The model built from a document with prewarm off and sized for maxBlock.
inline std::unique_ptr<nam::DSP> build (const nlohmann::json& doc, int maxBlock)
{
    auto model = nam::get_dsp (doc, false);
    model->Reset (48000.0, maxBlock);
    return model;
}
} // namespace namtest
