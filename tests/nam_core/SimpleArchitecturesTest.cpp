// "Linear", "ConvNet" and "LSTM" against plain references written from the
// documented weight layouts, over more samples than the receptive field and
// with several block splits.

#include "NamTestSupport.h"

#include "nam/architectures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namtest::document;

// Block splits: single samples, odd sizes, the maximum, and blocks longer
// than the maximum buffer size (64), which the models process in pieces.
const std::vector<std::vector<int>> kSplits = { { 1 }, { 3, 7, 1, 13 }, { 64 }, { 500 }, { 65, 2, 200 } };
// Compares the Linear, ConvNet and LSTM models built by get_dsp against direct reference
// computations that the test writes out from each architecture's weight order. Every reference
// test draws seeded random weights, computes the expected output sample by sample in double
// precision, then runs a fresh model under each block split and checks the largest difference
// against a tolerance. The references round the input to float first, so only the model's internal
// rounding counts against the tolerance. Two more tests pin a hand-worked Linear impulse response
// and the LSTM returning to its initial state after Reset.
constexpr int kMaxBlock = 64;

// A new model is built for each split, so state left over from one split never leaks into the
// next.
void expectMatchesForEverySplit (const nlohmann::json& doc, const std::vector<double>& x, const std::vector<double>& expected,
                                 double tolerance)
{
    for (const auto& split : kSplits)
    {
        auto model = namtest::build (doc, kMaxBlock);
        const auto y = namtest::runInBlocks (*model, x, split);
        EXPECT_LT (namtest::maxAbsDifference (y, expected), tolerance) << "first block size " << split.front();
    }
}

// Reference activations; an unknown name throws, so a misspelt test case fails instead of using
// the wrong function.
double activate (const std::string& name, double v)
{
    if (name == "Tanh")
        return std::tanh (v);
    if (name == "ReLU")
        return v > 0.0 ? v : 0.0;
    if (name == "Sigmoid")
        return 1.0 / (1.0 + std::exp (-v));
    throw std::logic_error ("test activation " + name);
}

TEST (Linear, ImpulseResponseIsTheTapsReversedPlusBias)
{
    // Taps 1, 2, 3 and bias 0.5: the last tap weights the current sample, so an impulse gives
    // 3+0.5, 2+0.5, 1+0.5 and then the bias alone.
    const auto doc = document ("Linear", { { "receptive_field", 3 }, { "bias", true } }, { 1.0f, 2.0f, 3.0f, 0.5f });
    auto model = namtest::build (doc, 8);
    std::vector<double> x = { 1, 0, 0, 0, 0 };
    // Blocks of two make the impulse's tail cross a block boundary.
    const auto y = namtest::runInBlocks (*model, x, { 2 });
    EXPECT_EQ (y, (std::vector<double> { 3.5, 2.5, 1.5, 0.5, 0.5 }));
}

TEST (Linear, MatchesDirectFormFir)
{
    const int taps = 37;
    const auto w = namtest::randomWeights (taps, 0.5f, 1);
    const auto doc = document ("Linear", { { "receptive_field", taps }, { "bias", false } }, w);
    const auto x = namtest::testSignal (700);

    std::vector<double> expected (x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n)
        for (int k = 0; k < taps; ++k)
        {
            // Tap k reads the sample taps-1-k steps back, so tap 36 of 37 is the current sample
            // and tap 0 the oldest; positions before the start count as zero.
            const long i = (long) n - (taps - 1 - k);
            if (i >= 0)
                expected[n] += (double) w[(size_t) k] * (double) (float) x[(size_t) i];
        }

    expectMatchesForEverySplit (doc, x, expected, 1e-5);
}

struct ConvNetCase
{
    const char* name;
    bool batchnorm;
    int kernelSize;
    const char* activation;
};

class ConvNetTest : public ::testing::TestWithParam<ConvNetCase>
{
};

TEST_P (ConvNetTest, MatchesPlainConvolutionReference)
{
    const auto& p = GetParam();
    const int channels = 3;
    const std::vector<int> dilations = { 1, 2, 4, 8 };

    nlohmann::json config = { { "channels", channels },
                              { "dilations", dilations },
                              { "batchnorm", p.batchnorm },
                              { "activation", p.activation },
                              { "kernel_size", p.kernelSize } };

    // Count and draw the weights, then read them back in the documented order.
    size_t count = 0;
    // Per layer: kernelSize × input channels × channels conv weights (one input channel for the
    // first layer), then either four values per channel plus one epsilon for batch norm, or one
    // bias per channel. The head adds a weight per channel and a bias. Plain, kernel 2, 3
    // channels: 9 + 3 × 21 + 4 = 76.
    for (size_t l = 0; l < dilations.size(); ++l)
        count += (size_t) (p.kernelSize * (l == 0 ? 1 : channels) * channels) + (p.batchnorm ? 4 * channels + 1 : channels);
    count += channels + 1;
    auto w = namtest::randomWeights (count, 0.6f, 2);
    // Random values could make variance plus epsilon zero or negative, which the loader refuses;
    // variances are lifted to at least 0.5 and epsilon set to 1e-3, while means, scales and shifts
    // stay random.
    if (p.batchnorm)
    {
        // Variances and epsilon must be positive: make them so in place.
        size_t pos = 0;
        for (size_t l = 0; l < dilations.size(); ++l)
        {
            pos += (size_t) (p.kernelSize * (l == 0 ? 1 : channels) * channels);
            pos += channels; // means
            for (int c = 0; c < channels; ++c)
                w[pos + (size_t) c] = 0.5f + std::fabs (w[pos + (size_t) c]);
            pos += 3 * channels; // variances, scales, shifts
            w[pos] = 1e-3f;
            pos += 1;
        }
    }

    const auto x = namtest::testSignal (400);
    std::vector<std::vector<double>> signal (1, std::vector<double> (x.size()));
    for (size_t i = 0; i < x.size(); ++i)
        signal[0][i] = (float) x[i];

    size_t pos = 0;
    for (const int d : dilations)
    {
        const int in = (int) signal.size();
        std::vector<std::vector<double>> next ((size_t) channels, std::vector<double> (x.size(), 0.0));
        // A layer's weights are ordered by output channel, then input channel, then tap, matching
        // the (o * in + j) * kernelSize + k index below.
        std::vector<double> weights (w.begin() + (long) pos, w.begin() + (long) pos + p.kernelSize * in * channels);
        pos += weights.size();
        for (int o = 0; o < channels; ++o)
            for (size_t t = 0; t < x.size(); ++t)
                for (int j = 0; j < in; ++j)
                    for (int k = 0; k < p.kernelSize; ++k)
                    {
                        // Tap k reaches back (kernelSize - 1 - k) dilations: with kernel 2 and
                        // dilation 8, tap 0 reads eight samples back and tap 1 the current one.
                        const long s = (long) t - (long) (p.kernelSize - 1 - k) * d;
                        if (s >= 0)
                            next[(size_t) o][t] += weights[(size_t) ((o * in + j) * p.kernelSize + k)] * signal[(size_t) j][(size_t) s];
                    }
        for (int o = 0; o < channels; ++o)
        {
            // Batch norm is folded into one scale and offset, a = scale / sqrt(var + eps) and b =
            // shift - a · mean; without it a is 1 and b is the per-channel bias.
            double a = 1.0, b;
            if (p.batchnorm)
            {
                const double mean = w[pos + (size_t) o], var = w[pos + (size_t) (channels + o)];
                const double scale = w[pos + (size_t) (2 * channels + o)], shift = w[pos + (size_t) (3 * channels + o)];
                const double eps = w[pos + (size_t) (4 * channels)];
                a = scale / std::sqrt (var + eps);
                b = shift - a * mean;
            }
            else
            {
                b = w[pos + (size_t) o];
            }
            for (auto& v : next[(size_t) o])
                v = activate (p.activation, a * v + b);
        }
        // Skips this layer's normalisation or bias block, so pos points at the next layer's conv
        // weights.
        pos += p.batchnorm ? (size_t) (4 * channels + 1) : (size_t) channels;
        signal = std::move (next);
    }

    // After the last layer pos points at the head: one weight per channel followed by the bias,
    // which seeds each output sample.
    std::vector<double> expected (x.size(), w[pos + (size_t) channels]);
    for (size_t t = 0; t < x.size(); ++t)
        for (int c = 0; c < channels; ++c)
            expected[t] += w[pos + (size_t) c] * signal[(size_t) c][t];

    expectMatchesForEverySplit (document ("ConvNet", config, w), x, expected, 2e-5);
}

INSTANTIATE_TEST_SUITE_P (Variants, ConvNetTest,
                          ::testing::Values (ConvNetCase { "plain", false, 2, "Tanh" },
                                             ConvNetCase { "batchnorm", true, 2, "ReLU" },
                                             ConvNetCase { "kernel3", false, 3, "Sigmoid" }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Per layer the count is 4H(in + H) gate weights, 4H biases, and H each for the initial hidden and
// cell state; with H = 3 that is 66 for the first layer and 90 for the second, plus 4 for the
// head, 160 in all.
TEST (Lstm, MatchesPerSampleGateFormula)
{
    const int layers = 2, hidden = 3;
    size_t count = 0;
    for (int l = 0; l < layers; ++l)
    {
        const int in = l == 0 ? 1 : hidden;
        count += (size_t) (4 * hidden * (in + hidden) + 4 * hidden + 2 * hidden);
    }
    count += hidden + 1;
    const auto w = namtest::randomWeights (count, 0.7f, 3);
    const auto doc = document ("LSTM", { { "num_layers", layers }, { "input_size", 1 }, { "hidden_size", hidden } }, w);

    // Unpack: per layer W (4H x (in+H), row-major), b, h0, c0; head.
    struct Layer
    {
        int in;
        std::vector<double> W, b, h, c;
    };
    std::vector<Layer> ls;
    size_t pos = 0;
    // take copies the next n weights and advances pos, so the calls below must follow the stored
    // order.
    const auto take = [&] (size_t n) { std::vector<double> v (w.begin() + (long) pos, w.begin() + (long) (pos + n)); pos += n; return v; };
    for (int l = 0; l < layers; ++l)
    {
        Layer layer;
        layer.in = l == 0 ? 1 : hidden;
        layer.W = take ((size_t) (4 * hidden * (layer.in + hidden)));
        layer.b = take (4 * hidden);
        layer.h = take (hidden);
        layer.c = take (hidden);
        ls.push_back (layer);
    }
    const auto head = take (hidden);
    // The head bias is the last weight.
    const double headBias = w[pos];

    const auto sig = [] (double v) { return 1.0 / (1.0 + std::exp (-v)); };
    const auto x = namtest::testSignal (300);
    std::vector<double> expected;
    for (const double sample : x)
    {
        std::vector<double> input = { (double) (float) sample };
        for (auto& layer : ls)
        {
            // The gate input is the layer input followed by its previous hidden state, matching
            // the column order of W.
            std::vector<double> xh = input;
            xh.insert (xh.end(), layer.h.begin(), layer.h.end());
            std::vector<double> g (4 * hidden, 0.0);
            // Gate rows come in blocks of H (input, forget, candidate, output), each the bias plus
            // a row of W times xh.
            for (int r = 0; r < 4 * hidden; ++r)
            {
                g[(size_t) r] = layer.b[(size_t) r];
                for (size_t col = 0; col < xh.size(); ++col)
                    g[(size_t) r] += layer.W[(size_t) r * xh.size() + col] * xh[col];
            }
            for (int h = 0; h < hidden; ++h)
            {
                const double i = sig (g[(size_t) h]), f = sig (g[(size_t) (hidden + h)]);
                const double cand = std::tanh (g[(size_t) (2 * hidden + h)]), o = sig (g[(size_t) (3 * hidden + h)]);
                layer.c[(size_t) h] = f * layer.c[(size_t) h] + i * cand;
                layer.h[(size_t) h] = o * std::tanh (layer.c[(size_t) h]);
            }
            // Each layer's new hidden state is the next layer's input; the states stay in ls from
            // sample to sample, starting from the h0 and c0 weights.
            input = layer.h;
        }
        double y = headBias;
        for (int h = 0; h < hidden; ++h)
            y += head[(size_t) h] * input[(size_t) h];
        expected.push_back (y);
    }

    expectMatchesForEverySplit (doc, x, expected, 2e-5);
}

TEST (Lstm, ResetRestoresTheInitialState)
{
    const int hidden = 2;
    // One layer with H = 2: 24 gate weights, 8 biases, 4 initial-state values, then 2 head weights
    // and a bias, 39 in all.
    const size_t count = (size_t) (4 * hidden * (1 + hidden) + 4 * hidden + 2 * hidden + hidden + 1);
    const auto doc = document ("LSTM", { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", hidden } },
                               namtest::randomWeights (count, 0.5f, 4));
    auto model = namtest::build (doc, 32);
    const auto x = namtest::testSignal (100);
    const auto first = namtest::runInBlocks (*model, x, { 32 });
    model->Reset (48000.0, 32);
    // Exact equality: after Reset the same input must give bit-identical output, so all state, the
    // initial hidden and cell values included, must be restored.
    EXPECT_EQ (namtest::runInBlocks (*model, x, { 32 }), first);
}

// The engine references the parse functions; so do these tests, which keeps
// the registration objects beside them in the link.
TEST (SimpleArchitectures, AreRegisteredUnderTheirNamesWhenTheLibraryLoads)
{
    auto& registry = nam::configParserRegistry();
    for (const char* name : { "Linear", "ConvNet", "LSTM", "SlimmableContainer" })
        EXPECT_TRUE (registry.has (name)) << name;
    EXPECT_NE (&nam::parseLinearConfig, nullptr);
    EXPECT_NE (&nam::parseConvNetConfig, nullptr);
    EXPECT_NE (&nam::parseLstmConfig, nullptr);
}
} // namespace
