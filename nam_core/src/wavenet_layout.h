#pragma once

// The weight stream of a WaveNet as a sequence of tensors, in stream order.
// The model's loader and the slimmable slicer both walk it, so the two can
// never disagree about the order.

#include "nam/wavenet.h"

#include <vector>

namespace nam::wavenet::detail
{
enum class Role
{
    Rechannel,   // {channels, input_size}
    Conv,        // {conv outputs, channels, kernel}
    ConvBias,    // {conv outputs}
    InputMixin,  // {conv outputs, condition_size}
    Layer1x1,    // {channels, bottleneck}
    Layer1x1Bias,// {channels}
    Head1x1,     // {head1x1 outputs, bottleneck}
    Head1x1Bias, // {head1x1 outputs}
    Head,        // {head outputs, head inputs, head kernel}
    HeadBias,    // {head outputs}
    HeadScale    // {1}
};

struct Tensor
{
    Role role;
    int array = 0;
    int layer = 0;
    std::vector<int> dims; // row-major: the last index varies fastest

    size_t size() const noexcept
    {
        size_t total = 1;
        for (const int d : dims)
            total *= (size_t) d;
        return total;
    }
};

std::vector<Tensor> weightTensors (const WaveNetConfig& config);

// Conv outputs of a layer: the bottleneck, twice for a gated layer.
inline int convOutputs (const LayerArraySpec& array, const LayerSpec& layer) noexcept
{
    return layer.gating == GatingMode::Gated ? 2 * array.bottleneck : array.bottleneck;
}
} // namespace nam::wavenet::detail
