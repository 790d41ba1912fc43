// Time per sample of each model architecture of the model library (and of
// the fast A2 path for comparison) at blocks of 64 and 512 samples.
// Random weights; the figures depend only on the shapes.

#include "a2_fast/A2Fast.h"
#include "nam/model_config.h"
#include "nam/slimmable.h"
#include "nam/wavenet.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
// A fixed seed gives the same weights on every run, uniform in [-scale, scale].
std::vector<float> randomWeights (size_t count, float scale)
{
    std::mt19937 rng (1234);
    std::uniform_real_distribution<float> dist (-scale, scale);
    std::vector<float> w (count);
    for (auto& v : w)
        v = dist (rng);
    return w;
}

// Wraps a config and random weights into a whole model document, the form that nam::get_dsp reads,
// declared at 48000 Hz.
nlohmann::json document (const std::string& architecture, nlohmann::json config, size_t weights, float scale)
{
    return { { "version", "0.7.0" },
             { "architecture", architecture },
             { "config", std::move (config) },
             { "weights", randomWeights (weights, scale) },
             { "sample_rate", 48000 } };
}

// Spells out 23 layers with one activation, kernel size and dilation each; kernel 15 appears only
// at the 15th and 16th layers, with dilations 1 and 13.
nlohmann::json a2Config (int channels)
{
    nlohmann::json activation = nlohmann::json::array();
    for (int i = 0; i < 23; ++i)
        activation.push_back ({ { "type", "LeakyReLU" }, { "negative_slope", 0.01 } });
    nlohmann::json array = { { "input_size", 1 }, { "condition_size", 1 }, { "channels", channels }, { "bottleneck", channels },
                             { "kernel_sizes", { 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6 } },
                             { "dilations", { 1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239 } },
                             { "activation", activation },
                             { "layer1x1", { { "active", true }, { "groups", 1 } } },
                             { "head", { { "out_channels", 1 }, { "kernel_size", 16 }, { "bias", true } } } };
    // The general and fast A2 cases both parse this config.
    return { { "layers", { array } }, { "head_scale", 0.02 } };
}

// A classic two-array gated WaveNet (16 then 8 channels, kernel 3, ten
// dilations each), the kind of file the general reader exists for.
nlohmann::json gatedConfig (bool slimmable)
{
    const std::vector<int> dilations = { 1, 2, 4, 8, 16, 32, 64, 128, 256, 512 };
    nlohmann::json first = { { "input_size", 1 }, { "condition_size", 1 }, { "channels", 16 }, { "bottleneck", 16 },
                             { "kernel_size", 3 }, { "dilations", dilations }, { "activation", "Tanh" }, { "gated", true },
                             { "layer1x1", { { "active", true } } },
                             { "head", { { "out_channels", 8 }, { "kernel_size", 1 }, { "bias", false } } } };
    // The second array copies the first and then takes 8 inputs, matching the first array's 8 head
    // outputs.
    nlohmann::json second = first;
    second["input_size"] = 8;
    second["channels"] = 8;
    second["bottleneck"] = 8;
    second["head"] = { { "out_channels", 1 }, { "kernel_size", 1 }, { "bias", true } };
    // The slimmable variant adds a slicing method with a minimum of 4 channels in the first array
    // and 2 in the second; the layer shapes are otherwise the same.
    if (slimmable)
    {
        first["slimmable"] = { { "method", "slice_channels_uniform" }, { "min_channels", 4 } };
        second["slimmable"] = { { "method", "slice_channels_uniform" }, { "min_channels", 2 } };
    }
    return { { "layers", { first, second } }, { "head_scale", 0.02 } };
}

// A case builds its model only when main calls make, so one model is alive at a time.
struct Case
{
    std::string name;
    std::function<std::unique_ptr<nam::DSP>()> make;
};

std::vector<Case> cases()
{
    std::vector<Case> list;
    // The document is captured by value, so each factory keeps its own copy after cases() returns.
    const auto fromDocument = [] (nlohmann::json d) { return [d] { return nam::get_dsp (d, false); }; };

    // 257 weights: the 256 taps plus the bias.
    list.push_back ({ "Linear, 256 taps", fromDocument (document ("Linear", { { "receptive_field", 256 }, { "bias", true } }, 257, 0.05f)) });

    const std::vector<int> convDilations = { 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512 };
    // The first layer takes 2 x 1 x 16 + 16 = 48 weights and each of the other 19 takes 2 x 16 x
    // 16 + 16 = 528, so 48 + 19 x 528 = 10080; the document adds 17 more for the output.
    size_t convWeights = 2 * 1 * 16 + 16;
    for (size_t l = 1; l < convDilations.size(); ++l)
        convWeights += 2 * 16 * 16 + 16;
    list.push_back ({ "ConvNet, 16 ch, 20 layers",
                      fromDocument (document ("ConvNet", { { "channels", 16 }, { "dilations", convDilations }, { "activation", "Tanh" } },
                                              convWeights + 17, 0.2f)) });

    for (const int hidden : { 16, 32 })
    {
        // For hidden 16 this is 4 x 16 x 17 + 96 + 16 + 1 = 1201; for hidden 32 it is 4449.
        const size_t w = (size_t) (4 * hidden * (1 + hidden) + 6 * hidden + hidden + 1);
        list.push_back ({ "LSTM, 1 x " + std::to_string (hidden),
                          fromDocument (document ("LSTM", { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", hidden } }, w, 0.2f)) });
    }

    for (const int channels : { 3, 8 })
    {
        const auto config = a2Config (channels);
        // The count comes from the general reader's parse of the config, and both A2 cases of a
        // width share this weight vector.
        const auto weights = randomWeights (nam::wavenet::parseFullWaveNetConfig (config, 48000.0).numWeights(), channels == 3 ? 0.45f : 0.28f);
        list.push_back ({ "WaveNet general, A2 " + std::to_string (channels) + " ch",
                          [=] { return nam::wavenet::parseFullWaveNetConfig (config, 48000.0).create (weights, 48000.0); } });
        list.push_back ({ "WaveNet fast A2, " + std::to_string (channels) + " ch",
                          [=] { return nam::wavenet::a2_fast::parseWaveNetConfig (config, 48000.0)->create (weights, 48000.0); } });
    }

    {
        const auto config = gatedConfig (false);
        const auto weights = randomWeights (nam::wavenet::parseFullWaveNetConfig (config, 48000.0).numWeights(), 0.2f);
        list.push_back ({ "WaveNet general, gated 16+8 ch", [=] { return nam::wavenet::parseFullWaveNetConfig (config, 48000.0).create (weights, 48000.0); } });
        // std::to_string gives "0.000000" and "1.000000"; the first three characters name the
        // cases "0.0" and "1.0".
        for (const double size : { 0.0, 1.0 })
            list.push_back ({ "SlimmableWavenet, size " + std::to_string (size).substr (0, 3),
                              [=]
                              {
                                  // The slimmable model is built with the weights counted for the
                                  // plain gated config; the reference dynamic_cast throws
                                  // std::bad_cast if the model is not a SlimmableModel.
                                  auto model = nam::parseSlimmableWavenetConfig (gatedConfig (true), 48000.0)->create (weights, 48000.0);
                                  dynamic_cast<nam::SlimmableModel&> (*model).SetSlimmableSize (size);
                                  return model;
                              } });
    }
    return list;
}

double nanosecondsPerSample (nam::DSP& model, int block)
{
    model.SetPrewarmOnReset (false);
    model.Reset (48000.0, block);
    // Prewarm is off during Reset and runs once here instead, before any timed block.
    model.prewarm();

    std::vector<double> buffer ((size_t) block);
    std::mt19937 rng (7);
    std::uniform_real_distribution<double> noise (-0.5, 0.5);

    const int total = 96000; // two seconds of audio per run
    double best = INFINITY;
    for (int run = 0; run < 3; ++run)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int done = 0; done < total; done += block)
        {
            for (auto& v : buffer)
                v = noise (rng);
            double* channel = buffer.data();
            // Input and output are the same buffer, so the block is processed in place.
            model.process (&channel, &channel, block);
        }
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        // The figure is the fastest of the three runs, in nanoseconds per sample.
        best = std::min (best, 1e9 * seconds / total);
    }
    return best;
}
} // namespace

int main()
{
    std::printf ("%-34s %14s %14s\n", "model", "block 64", "block 512");
    std::printf ("%-34s %14s %14s\n", "", "ns/sample", "ns/sample");
    for (const auto& c : cases())
    {
        // The model is destroyed at the end of each iteration, before the next case is built.
        auto model = c.make();
        const double at64 = nanosecondsPerSample (*model, 64);
        const double at512 = nanosecondsPerSample (*model, 512);
        std::printf ("%-34s %14.1f %14.1f\n", c.name.c_str(), at64, at512);
    }
    // 1e9 / 48000 = 20833 ns: a model slower than this per sample cannot keep up on one core.
    std::printf ("(real time at 48 kHz is 20833 ns/sample)\n");
    return 0;
}
