#pragma once

// A2FastModel<C>: a WaveNet model of the A2 shape with C = 3 or 8 stream
// channels, written for that one shape. Private to the A2 parser's translation
// unit, which is the only place that builds it.
//
// Processing is layer-major: each layer runs over the whole block, one pass per
// tap, before the next layer starts. Each layer keeps the history of its input
// in a power-of-two ring indexed with a mask. After every block the ring's first
// n frames are repeated past its end (the mirrored tail), so every tap reads its
// n frames as one contiguous run.
//
// Layout: the 8-channel model keeps its buffers frame-major (channel c of frame
// f at f * 8 + c), so that a run of frames is an 8 x n column-major matrix for
// Eigen. The 3-channel model keeps each channel as its own plane (channel c of
// frame f at c * stride + f), so that its per-tap passes run as plain vector
// arithmetic across frames. Buffer sizes, ring sizes and positions are the same
// in both.
//
// All arithmetic is single-precision. The 3-channel model sums every value in
// one fixed order without fused multiply-adds (the kernels and this file are
// compiled with contraction off), so any split of a signal into blocks gives the
// same output bit for bit.

#include "A2FastKernels3.h"
#include "a2_fast/A2Fast.h"

#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace nam::wavenet::a2_fast
{
namespace
{
template <int C>
class A2FastModel final : public nam::DSP
{
    static_assert (C == 3 || C == 8, "A2FastModel exists for 3 and 8 channels");

public:
    A2FastModel (std::vector<float> weights, double expectedSampleRate)
        : nam::DSP (expectedSampleRate)
    {
        int lookBackSum = 0;
        for (std::size_t l = 0; l < layers.size(); ++l)
        {
            auto& layer = layers[l];
            layer.kernel_size = kA2KernelSizes[l];
            layer.dilation = kA2Dilations[l];
            layer.look_back = (layer.kernel_size - 1) * layer.dilation;
            layer.conv_weights.assign ((std::size_t) layer.kernel_size * C * C, 0.0f);
            lookBackSum += layer.look_back;
        }

        loadWeights (weights);

        prewarm_samples = lookBackSum + kA2HeadKernelSize;

        weights.clear();
        weights.shrink_to_fit();
    }

    ~A2FastModel() override = default;

    void process (double** input, double** output, int numFrames) override
    {
        // A negative count is never passed; treat it like an empty block.
        if (numFrames <= 0)
            return;

        // Only a block longer than any before allocates, and it loses the history.
        if (numFrames > mMaxBufferSize)
            SetMaxBufferSize (numFrames);

        const int n = numFrames;
        const std::size_t capacity = (std::size_t) mMaxBufferSize;
        const double* in = input[0];

        // The whole input is read before any output is written, so input and
        // output may be the same array.
        for (int i = 0; i < n; ++i)
        {
            const float u = (float) in[i];
            condition[(std::size_t) i] = u;
            for (int c = 0; c < C; ++c)
                stream[index (c, i, capacity)] = u * rechannel[(std::size_t) c];
        }

        for (int c = 0; c < C; ++c)
            for (int i = 0; i < n; ++i)
                head_input[index (c, i, capacity)] = 0.0f;

        for (int l = 0; l < kA2LayerCount; ++l)
            processLayer (l, condition.data(), n);

        processHead (head_output.data(), n);

        double* out = output[0];
        for (int i = 0; i < n; ++i)
            out[i] = (double) head_output[(std::size_t) i];
    }

    int PrewarmSamples() override { return prewarm_samples; }

    // Sizes every buffer for blocks of up to maxBufferSize frames and clears all
    // history. Refuses (std::runtime_error, model unchanged) a size whose rings
    // would need more than 2^30 frames. New buffers are built before any old one
    // is replaced, so a failed allocation leaves the model as it was.
    void SetMaxBufferSize (int maxBufferSize) override
    {
        const int n = std::max (0, maxBufferSize);

        int longestLookBack = kA2HeadKernelSize - 1;
        for (const auto& layer : layers)
            longestLookBack = std::max (longestLookBack, layer.look_back);
        if (n > kA2MaxPowerOfTwo - longestLookBack)
            throw std::runtime_error ("A2FastModel: maximum buffer size " + std::to_string (n) + " is too large");

        const std::size_t frames = (std::size_t) n;

        std::array<std::vector<float>, kA2LayerCount> newRings;
        std::array<int, kA2LayerCount> newRingSizes {};
        for (std::size_t l = 0; l < layers.size(); ++l)
        {
            newRingSizes[l] = nextPowerOfTwo (n + layers[l].look_back);
            newRings[l].assign (((std::size_t) newRingSizes[l] + frames) * C, 0.0f);
        }

        const int newHeadRingSize = nextPowerOfTwo (n + kA2HeadKernelSize - 1);
        std::vector<float> newHeadRing (((std::size_t) newHeadRingSize + frames) * C, 0.0f);
        std::vector<float> newStream (frames * C, 0.0f);
        std::vector<float> newHeadInput (frames * C, 0.0f);
        std::vector<float> newConvOut (frames * C, 0.0f);
        std::vector<float> newCondition (frames, 0.0f);
        std::vector<float> newHeadOutput (frames, 0.0f);

        // Nothing below throws.
        mMaxBufferSize = n;
        stream.swap (newStream);
        head_input.swap (newHeadInput);
        conv_out.swap (newConvOut);
        condition.swap (newCondition);
        head_output.swap (newHeadOutput);

        for (std::size_t l = 0; l < layers.size(); ++l)
        {
            auto& layer = layers[l];
            layer.ring.swap (newRings[l]);
            layer.ring_size = newRingSizes[l];
            layer.ring_mask = layer.ring_size - 1;
            layer.write_pos = layer.look_back;
        }

        head_ring.swap (newHeadRing);
        head_ring_size = newHeadRingSize;
        head_ring_mask = head_ring_size - 1;
        head_write_pos = kA2HeadKernelSize - 1;
    }

private:
    struct Layer
    {
        int kernel_size = 0;
        int dilation = 0;
        int look_back = 0;
        std::vector<float> conv_weights;          // W[k][j][o] at k*C*C + j*C + o
        std::array<float, C> conv_bias {};
        std::array<float, C> input_mixin {};
        std::array<float, C * C> layer1x1_weights {}; // M[j][o] at j*C + o
        std::array<float, C> layer1x1_bias {};
        std::vector<float> ring;
        int ring_size = 0;
        int ring_mask = 0;
        int write_pos = 0;
    };

    static constexpr bool kPlanar = (C == 3);

    // Element of channel c, frame f in a work buffer sized for capacity frames.
    static std::size_t index (int c, int f, std::size_t capacity) noexcept
    {
        if constexpr (kPlanar)
            return (std::size_t) c * capacity + (std::size_t) f;
        else
            return (std::size_t) f * C + (std::size_t) c;
    }

    // Reads the file's weight vector front to back (the order is the file
    // format). Throws when it runs out or has values left over.
    void loadWeights (const std::vector<float>& weights)
    {
        std::size_t position = 0;
        const auto next = [&weights, &position]() -> float
        {
            if (position >= weights.size())
                throw std::runtime_error ("A2FastModel: weight stream exhausted");
            return weights[position++];
        };

        for (auto& w : rechannel)
            w = next();

        for (auto& layer : layers)
        {
            for (int o = 0; o < C; ++o)
                for (int j = 0; j < C; ++j)
                    for (int k = 0; k < layer.kernel_size; ++k)
                        layer.conv_weights[(std::size_t) (k * C * C + j * C + o)] = next();

            for (auto& w : layer.conv_bias)
                w = next();
            for (auto& w : layer.input_mixin)
                w = next();

            for (int o = 0; o < C; ++o)
                for (int j = 0; j < C; ++j)
                    layer.layer1x1_weights[(std::size_t) (j * C + o)] = next();

            for (auto& w : layer.layer1x1_bias)
                w = next();
        }

        for (int c = 0; c < C; ++c)
            for (int t = 0; t < kA2HeadKernelSize; ++t)
                head_weights[(std::size_t) (t * C + c)] = next();

        head_bias = next();
        head_scale = next();

        if (position != weights.size())
            throw std::runtime_error ("A2FastModel: weight stream has " + std::to_string (weights.size() - position)
                                      + " trailing bytes");
    }

    // Writes n frames of src (a work buffer) into a ring at its write position,
    // wrapping at the ring's end, repeats the ring's first n frames past its end
    // and advances the write position.
    void writeRing (std::vector<float>& ring, int ringSize, int ringMask, int& writePos, const float* src, int n) noexcept
    {
        const std::size_t capacity = (std::size_t) mMaxBufferSize;
        const int first = std::min (n, ringSize - writePos);
        const int rest = n - first;

        if constexpr (kPlanar)
        {
            const std::size_t stride = (std::size_t) ringSize + capacity;
            for (int c = 0; c < C; ++c)
            {
                float* plane = ring.data() + (std::size_t) c * stride;
                const float* source = src + (std::size_t) c * capacity;
                std::copy (source, source + first, plane + writePos);
                std::copy (source + first, source + n, plane);
                std::copy (plane, plane + n, plane + ringSize);
            }
        }
        else
        {
            float* frames = ring.data();
            std::copy (src, src + (std::size_t) first * C, frames + (std::size_t) writePos * C);
            std::copy (src + (std::size_t) first * C, src + (std::size_t) (first + rest) * C, frames);
            std::copy (frames, frames + (std::size_t) n * C, frames + (std::size_t) ringSize * C);
        }

        writePos = (writePos + n) & ringMask;
    }

    void processLayer (int layerIndex, const float* conditionBuffer, int n)
    {
        auto& layer = layers[(std::size_t) layerIndex];
        writeRing (layer.ring, layer.ring_size, layer.ring_mask, layer.write_pos, stream.data(), n);

        switch (layer.kernel_size)
        {
            case 6: layerKernel6 (layer, conditionBuffer, n); break;
            case 15: layerKernel15 (layer, conditionBuffer, n); break;
            // Unreachable: the kernel sizes come from the A2 table.
            default: throw std::runtime_error ("A2FastModel: unexpected kernel_size " + std::to_string (layer.kernel_size));
        }
    }

    void layerKernel6 (Layer& layer, const float* conditionBuffer, int n) noexcept
    {
        layerKernel<6> (layer, conditionBuffer, n);
    }

    void layerKernel15 (Layer& layer, const float* conditionBuffer, int n) noexcept
    {
        layerKernel<15> (layer, conditionBuffer, n);
    }

    // One layer over a block whose input is already in the ring. Tap k reads the
    // layer input delayed by (K - 1 - k) * dilation frames, as one run of n frames
    // starting at ring frame (p - delay - n) & mask, p being the new write position.
    template <int K>
    void layerKernel (Layer& layer, const float* conditionBuffer, int n) noexcept
    {
        const auto tapStart = [&layer, n] (int k)
        {
            const int delay = (K - 1 - k) * layer.dilation;
            return (layer.write_pos - delay - n) & layer.ring_mask;
        };

        const std::size_t capacity = (std::size_t) mMaxBufferSize;
        const float* w = layer.conv_weights.data();

        if constexpr (C == 3)
        {
            const std::size_t stride = (std::size_t) layer.ring_size + capacity;
            const float* r0 = layer.ring.data();
            const float* r1 = r0 + stride;
            const float* r2 = r1 + stride;
            float* conv0 = conv_out.data();
            float* conv1 = conv0 + capacity;
            float* conv2 = conv1 + capacity;

            int s = tapStart (0);
            kernels3::firstTap (conv0, conv1, conv2, r0 + s, r1 + s, r2 + s, w, layer.conv_bias.data(), n);

            for (int k = 1; k < K - 1; ++k)
            {
                s = tapStart (k);
                kernels3::middleTap (conv0, conv1, conv2, r0 + s, r1 + s, r2 + s, w + k * 9, n);
            }

            s = tapStart (K - 1);
            float* head0 = head_input.data();
            float* stream0 = stream.data();
            kernels3::lastTap (conv0, conv1, conv2, r0 + s, r1 + s, r2 + s, w + (K - 1) * 9,
                               conditionBuffer, layer.input_mixin.data(),
                               layer.layer1x1_weights.data(), layer.layer1x1_bias.data(), kA2LeakySlope,
                               head0, head0 + capacity, head0 + 2 * capacity,
                               stream0, stream0 + capacity, stream0 + 2 * capacity, n);
        }
        else
        {
            using Block = Eigen::Matrix<float, C, Eigen::Dynamic>;
            using Square = Eigen::Matrix<float, C, C>;
            using Column = Eigen::Matrix<float, C, 1>;
            using Row = Eigen::Matrix<float, 1, Eigen::Dynamic>;

            Eigen::Map<Block> conv (conv_out.data(), C, n);
            Eigen::Map<Block> streamBlock (stream.data(), C, n);
            Eigen::Map<Block> headInputBlock (head_input.data(), C, n);

            conv.setZero();
            for (int k = 0; k < K; ++k)
            {
                const Eigen::Map<const Block> run (layer.ring.data() + (std::size_t) tapStart (k) * C, C, n);
                conv.noalias() += Eigen::Map<const Square> (w + k * C * C).lazyProduct (run);
            }

            conv.colwise() += Eigen::Map<const Column> (layer.conv_bias.data());
            conv.noalias() += Eigen::Map<const Column> (layer.input_mixin.data()) * Eigen::Map<const Row> (conditionBuffer, 1, n);
            conv = (conv.array() < 0.0f).select (kA2LeakySlope * conv, conv);
            headInputBlock += conv;
            streamBlock.noalias() += Eigen::Map<const Square> (layer.layer1x1_weights.data()).lazyProduct (conv);
            streamBlock.colwise() += Eigen::Map<const Column> (layer.layer1x1_bias.data());
        }
    }

    // The head: a 16-tap convolution of the head input (the sum of all layers'
    // activations) with a bias and the final scale.
    void processHead (float* output, int n) noexcept
    {
        writeRing (head_ring, head_ring_size, head_ring_mask, head_write_pos, head_input.data(), n);

        if constexpr (C == 3)
        {
            // Tap t of block frame i is head ring frame (p - n - 15 + t + i) & mask;
            // through the mirrored tail each tap is one contiguous run.
            std::array<int, kA2HeadKernelSize> tapStarts {};
            for (int t = 0; t < kA2HeadKernelSize; ++t)
                tapStarts[(std::size_t) t] = (head_write_pos - n - (kA2HeadKernelSize - 1) + t) & head_ring_mask;

            const std::size_t stride = (std::size_t) head_ring_size + (std::size_t) mMaxBufferSize;
            const float* r0 = head_ring.data();
            kernels3::head (r0, r0 + stride, r0 + 2 * stride, tapStarts.data(), head_weights.data(), head_bias,
                            head_scale, output, n);
        }
        else
        {
            const float* ring = head_ring.data();
            for (int i = 0; i < n; ++i)
            {
                const int q = head_write_pos - n + i;
                float y = head_bias;
                for (int t = 0; t < kA2HeadKernelSize; ++t)
                {
                    const float* frame = ring + (std::size_t) ((q - (kA2HeadKernelSize - 1) + t) & head_ring_mask) * C;
                    for (int c = 0; c < C; ++c)
                        y = head_weights[(std::size_t) (t * C + c)] * frame[c] + y;
                }
                output[i] = y * head_scale;
            }
        }
    }

    std::array<Layer, kA2LayerCount> layers;
    std::array<float, C> rechannel {};
    std::array<float, kA2HeadKernelSize * C> head_weights {}; // H[t][c] at t*C + c
    float head_bias = 0.0f;
    float head_scale = 1.0f;
    std::vector<float> head_ring;
    int head_ring_size = 0;
    int head_ring_mask = 0;
    int head_write_pos = 0;

    // Work buffers for one block.
    std::vector<float> stream;
    std::vector<float> head_input;
    std::vector<float> conv_out;
    std::vector<float> condition;
    std::vector<float> head_output;

    int prewarm_samples = 0;
};
} // namespace
} // namespace nam::wavenet::a2_fast
