// Speed of the A2 models: A2FastModel<3>, A2FastModel<8> and the model
// library's general WaveNet reader on the same weights, at 48 kHz, for blocks
// of 64 and 512 samples. Prints the time per sample, the real-time factor
// (seconds of audio per second of computation, one core) and fast / general.

#include "a2_fast/A2Fast.h"

#include "nam/wavenet.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double kSampleRate = 48000.0;

// Builds a one-array WaveNet config whose bottleneck equals its channel count, with the kernel
// sizes, dilations and layer count taken from the a2_fast constants and one LeakyReLU per layer;
// both readers parse this same config, so they build the same shape.
nlohmann::json makeA2Config (int channels)
{
    using nlohmann::json;
    json activations = json::array();
    for (int i = 0; i < nam::wavenet::a2_fast::kA2LayerCount; ++i)
        activations.push_back ({ { "type", "LeakyReLU" }, { "negative_slope", 0.01 } });

    json layer = {
        { "input_size", 1 },
        { "condition_size", 1 },
        { "channels", channels },
        { "bottleneck", channels },
        { "kernel_sizes", nam::wavenet::a2_fast::kA2KernelSizes },
        { "dilations", nam::wavenet::a2_fast::kA2Dilations },
        { "activation", activations },
        { "head1x1", { { "active", false } } },
        { "layer1x1", { { "active", true }, { "groups", 1 } } },
        { "head", { { "out_channels", 1 }, { "kernel_size", 16 }, { "head_dilation", 1 }, { "bias", true } } },
    };
    return json { { "layers", json::array ({ layer }) }, { "head_scale", 0.1 } };
}

// The fixed seed gives the same weights on every run, uniform in [-spread, spread].
std::vector<float> randomWeights (std::size_t count, float spread)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<float> value (-spread, spread);
    std::vector<float> weights (count);
    for (auto& w : weights)
        w = value (random);
    return weights;
}

// Seconds of computation per sample, the best of several runs of ~0.5 s of
// audio after a warm-up.
double secondsPerSample (nam::DSP& model, int blockSize)
{
    // With prewarm off, Reset does not run the model, so every run starts from the state Reset
    // leaves.
    model.SetPrewarmOnReset (false);
    model.Reset (kSampleRate, blockSize);

    std::mt19937 random (3);
    std::uniform_real_distribution<double> value (-0.5, 0.5);
    std::vector<double> input ((std::size_t) blockSize), output ((std::size_t) blockSize);

    // Each run covers about 0.5 s at 48 kHz: block 64 gives 375 blocks (24000 samples), block 512
    // gives 46 blocks (23552 samples); max keeps at least one block for blocks longer than 24000.
    const int blocksPerRun = std::max (1, 24000 / blockSize);
    // Any measured run is below this start value, so it is always replaced.
    double best = 1e9;
    for (int run = 0; run < 6; ++run)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < blocksPerRun; ++b)
        {
            for (auto& s : input)
                s = value (random);
            double* in = input.data();
            double* out = output.data();
            // The model takes an array of channel pointers; here there is one channel.
            model.process (&in, &out, blockSize);
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (run > 0) // the first run warms caches and branch predictors
            best = std::min (best, elapsed.count() / (blocksPerRun * (double) blockSize));
    }
    return best;
}

void report (const char* name, double seconds, double generalSeconds)
{
    // Real-time factor is 1 / (seconds per sample x rate): 2000 ns/sample gives 1 / (2e-6 x
    // 48000), about 10.4x.
    std::printf ("  %-22s %9.1f ns/sample  %8.1fx real time", name, seconds * 1e9, 1.0 / (seconds * kSampleRate));
    // A zero generalSeconds leaves out the ratio, as on the general reader's own line; a ratio
    // above 1 means the fast model is faster.
    if (generalSeconds > 0.0)
        std::printf ("  %6.2fx the general reader", generalSeconds / seconds);
    std::printf ("\n");
}
} // namespace

int main()
{
    std::printf ("A2 WaveNet models at %.0f Hz, one core\n", kSampleRate);

    for (const int channels : { 3, 8 })
    {
        // Weight counts are fixed numbers for the two channel widths of this config.
        const std::size_t count = channels == 3 ? 1871 : 12146;
        const auto weights = randomWeights (count, channels == 3 ? 0.35f : 0.18f);
        const auto config = makeA2Config (channels);

        // The fast model and the general reader get the same config and the same weights, so only
        // the code path differs.
        auto fast = nam::wavenet::a2_fast::create_a2_fast_config (config, kSampleRate)->create (weights, kSampleRate);
        auto general = nam::wavenet::parseFullWaveNetConfig (config, kSampleRate).create (weights, kSampleRate);

        for (const int blockSize : { 64, 512 })
        {
            std::printf ("%d channels, block %d:\n", channels, blockSize);
            // Each call resets its model, so the order of the two timings does not carry state
            // over.
            const double generalSeconds = secondsPerSample (*general, blockSize);
            const double fastSeconds = secondsPerSample (*fast, blockSize);
            report (channels == 3 ? "A2FastModel<3>" : "A2FastModel<8>", fastSeconds, generalSeconds);
            report ("general WaveNet reader", generalSeconds, 0.0);
        }
    }
    return 0;
}
