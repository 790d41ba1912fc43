#pragma once

// A plain, per-sample implementation of the A2 WaveNet model (23 dilated
// convolution layers with LeakyReLU, 1x1 mixing with residual, a 16-tap head),
// written for clarity rather than speed. Tests compare the fast and the general
// model code against it.
//
// Everything is single-precision float, starting from zero history. Every sum is
// built in one fixed order:
//   pre-activation(o) = bias(o), then + W[k][j][o] * x_k(j) for tap k = 0 (oldest)
//                       up, input channel j = 0 up, then + u * mixin(o);
//   stream(o)        += (bias1x1(o), then + a(j) * M[j][o] for j = 0 up);
//   head              = headBias, then + H[t][c] * h_t(c) for t = 0 up, c = 0 up,
//                       times headScale.
// That is the order the fast 3-channel model uses, so it matches this reference
// bit for bit; the 8-channel model sums its matrix products in its own order.
//
// The sums must not be fused into multiply-adds; the pragmas below turn
// contraction off for this header whatever the compiler flags are.
//
// Header-only C++17, no dependencies beyond the standard library.

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__clang__)
    #pragma clang fp contract(off)
#elif defined(__GNUC__)
    #pragma GCC push_options
    #pragma GCC optimize("fp-contract=off")
#endif

namespace a2ref
{
constexpr int kLayerCount = 23;
constexpr int kHeadTaps = 16;

// Kernel size and dilation of each layer (kept separate from the production
// tables on purpose, so that a wrong table there shows up here).
constexpr std::array<int, kLayerCount> kKernelSizes { 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
                                                      15, 15,
                                                      6, 6, 6, 6, 6, 6, 6 };
constexpr std::array<int, kLayerCount> kDilations { 1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239,
                                                    1, 13,
                                                    1, 3, 7, 17, 41, 101, 239 };
constexpr float kLeakySlope = 0.01f;

// Number of weights an A2 model with the given channel count holds
// (1871 for 3 channels, 12146 for 8).
inline std::size_t weightCount (int channels)
{
    const auto c = (std::size_t) channels;
    std::size_t total = c; // rechannel
    for (int l = 0; l < kLayerCount; ++l)
        total += (std::size_t) kKernelSizes[(std::size_t) l] * c * c + c + c + c * c + c;
    return total + (std::size_t) kHeadTaps * c + 2; // head weights, bias, scale
}

// The weights of one model, unpacked from the file order into plainly indexed
// arrays.
struct Weights
{
    struct Layer
    {
        int kernelSize = 0;
        int dilation = 0;
        std::vector<float> conv;    // conv[(k * C + j) * C + o] = W[k][j][o]
        std::vector<float> convBias;
        std::vector<float> mixin;
        std::vector<float> mix;     // mix[j * C + o] = M[j][o]
        std::vector<float> mixBias;
    };

    int channels = 0;
    std::vector<float> rechannel;
    std::vector<Layer> layers;
    std::vector<float> head;        // head[t * C + c] = H[t][c]
    float headBias = 0.0f;
    float headScale = 1.0f;

    // Unpacks the file's "weights" array. File order:
    //   rechannel[C];
    //   per layer: conv (output o outermost, input j, tap k innermost),
    //              conv bias[C], input mixin[C],
    //              1x1 (output o outer, input j inner), 1x1 bias[C];
    //   head (channel c outer, tap t inner), head bias, head scale.
    Weights (int numChannels, const std::vector<float>& file) : channels (numChannels)
    {
        if (channels != 3 && channels != 8)
            throw std::invalid_argument ("a2ref: channels must be 3 or 8");
        if (file.size() != weightCount (channels))
            throw std::invalid_argument ("a2ref: expected " + std::to_string (weightCount (channels))
                                         + " weights, got " + std::to_string (file.size()));

        const auto c = (std::size_t) channels;
        std::size_t pos = 0;
        const auto next = [&] { return file[pos++]; };

        rechannel.resize (c);
        for (auto& w : rechannel)
            w = next();

        for (int l = 0; l < kLayerCount; ++l)
        {
            Layer layer;
            layer.kernelSize = kKernelSizes[(std::size_t) l];
            layer.dilation = kDilations[(std::size_t) l];
            const auto k = (std::size_t) layer.kernelSize;

            layer.conv.resize (k * c * c);
            for (std::size_t o = 0; o < c; ++o)
                for (std::size_t j = 0; j < c; ++j)
                    for (std::size_t t = 0; t < k; ++t)
                        layer.conv[(t * c + j) * c + o] = next();

            layer.convBias.resize (c);
            for (auto& w : layer.convBias)
                w = next();
            layer.mixin.resize (c);
            for (auto& w : layer.mixin)
                w = next();

            layer.mix.resize (c * c);
            for (std::size_t o = 0; o < c; ++o)
                for (std::size_t j = 0; j < c; ++j)
                    layer.mix[j * c + o] = next();

            layer.mixBias.resize (c);
            for (auto& w : layer.mixBias)
                w = next();

            layers.push_back (std::move (layer));
        }

        head.resize ((std::size_t) kHeadTaps * c);
        for (std::size_t ch = 0; ch < c; ++ch)
            for (std::size_t t = 0; t < (std::size_t) kHeadTaps; ++t)
                head[t * c + ch] = next();

        headBias = next();
        headScale = next();
    }
};

// Runs the model over the whole input, from zero history, one sample at a time.
// Each input sample is rounded to float first. Returns one float per sample.
template <typename Sample>
std::vector<float> run (const Weights& weights, const std::vector<Sample>& input)
{
    const auto c = (std::size_t) weights.channels;
    const std::size_t count = input.size();

    // The full history of every layer's input and of the head's input:
    // history[frame * C + channel]. Frames before 0 read as zero.
    std::vector<std::vector<float>> layerInputs ((std::size_t) kLayerCount, std::vector<float> (count * c, 0.0f));
    std::vector<float> headInputs (count * c, 0.0f);

    const auto historyValue = [c] (const std::vector<float>& history, long frame, std::size_t channel)
    {
        return frame < 0 ? 0.0f : history[(std::size_t) frame * c + channel];
    };

    std::vector<float> output (count, 0.0f);
    std::vector<float> stream (c), newStream (c), activation (c);

    for (std::size_t i = 0; i < count; ++i)
    {
        const float u = (float) input[i];
        const long now = (long) i;

        for (std::size_t ch = 0; ch < c; ++ch)
            stream[ch] = u * weights.rechannel[ch];

        float* headInput = &headInputs[i * c];

        for (std::size_t l = 0; l < (std::size_t) kLayerCount; ++l)
        {
            const auto& layer = weights.layers[l];
            auto& history = layerInputs[l];

            for (std::size_t ch = 0; ch < c; ++ch)
                history[i * c + ch] = stream[ch];

            for (std::size_t o = 0; o < c; ++o)
            {
                float z = layer.convBias[o];
                for (int k = 0; k < layer.kernelSize; ++k)
                {
                    const long frame = now - (long) (layer.kernelSize - 1 - k) * layer.dilation;
                    for (std::size_t j = 0; j < c; ++j)
                    {
                        const float product = layer.conv[((std::size_t) k * c + j) * c + o] * historyValue (history, frame, j);
                        z = product + z;
                    }
                }
                z = z + u * layer.mixin[o];
                activation[o] = z >= 0.0f ? z : kLeakySlope * z;
            }

            for (std::size_t o = 0; o < c; ++o)
            {
                headInput[o] = activation[o] + headInput[o];

                float mixed = layer.mixBias[o];
                for (std::size_t j = 0; j < c; ++j)
                {
                    const float product = activation[j] * layer.mix[j * c + o];
                    mixed = product + mixed;
                }
                newStream[o] = mixed + stream[o];
            }
            stream.swap (newStream);
        }

        float y = weights.headBias;
        for (int t = 0; t < kHeadTaps; ++t)
        {
            const long frame = now - (kHeadTaps - 1 - t);
            for (std::size_t ch = 0; ch < c; ++ch)
            {
                const float product = weights.head[(std::size_t) t * c + ch] * historyValue (headInputs, frame, ch);
                y = product + y;
            }
        }
        output[i] = y * weights.headScale;
    }

    return output;
}

template <typename Sample>
std::vector<float> run (int channels, const std::vector<float>& fileWeights, const std::vector<Sample>& input)
{
    return run (Weights (channels, fileWeights), input);
}
} // namespace a2ref

#if defined(__GNUC__) && ! defined(__clang__)
    #pragma GCC pop_options
#endif
