#pragma once

// The general WaveNet reader and model.
//
// Configuration: {"layers": [layer array...], "head_scale": number,
//                 "in_channels": 1 (optional)}
// A layer array: "input_size", "condition_size", "channels", "bottleneck"
// (default: channels), "kernel_sizes" (one per layer) or "kernel_size" (one
// for all), "dilations" (one per layer: the layer count), "activation" (one
// name/object, or one per layer), "gating_mode" ("none"/"gated", one or one
// per layer) or "gated" (bool), "secondary_activation" (gate activation of
// gated layers, default Sigmoid), "layer1x1" {"active", "groups": 1},
// "head1x1" {"active", "out_channels", "groups": 1}, and "head"
// {"out_channels", "kernel_size", "head_dilation" (default 1), "bias"}.
//
// Computation of a layer array (C = channels, B = bottleneck):
//   stream  = rechannel x input             (C x input_size, no bias)
//   per layer: z = dilated conv(stream) + bias + mixin x condition
//              a = act(z)                       (gated: act(z[0..B)) * gate(z[B..2B)))
//              head_input += head1x1 ? head1x1(a) : a
//              stream     += layer1x1 ? layer1x1(a) : a
//   output  = head conv (kernel, dilation) of head_input (+ bias)
// The condition is the model input; array i > 0 takes array i-1's head
// output as its input. The model output is the last array's output times
// head_scale, where head_scale is the LAST value of the weight stream (the
// configuration's "head_scale" must be present but its value is not used).
//
// Weight stream, per layer array: rechannel (C x input_size, output channel
// outer); per layer: conv weights (output channel outermost, then input
// channel, tap innermost, tap 0 = oldest), conv bias, input mixin
// (output channel outer, condition channel inner), layer1x1 weights and bias
// (when active; output outer, input inner), head1x1 weights and bias (when
// active); then the head weights (output outermost, then input channel, tap
// innermost) and the head bias (when "bias"). After all arrays: head_scale.
// Gated layers have 2B conv outputs: rows 0..B-1 feed the activation, rows
// B..2B-1 the gate.
//
// Optional blocks read the way the A2 shape test reads them: "layer1x1" is
// active when it is true or an object whose "active" is true (absent or
// without "active": inactive, which needs bottleneck == channels); "head1x1"
// only when it is an object whose "active" is true; a FiLM key is active when
// true or an object whose "active" is true; "gated" gates only as the
// boolean true; "gating_mode" (when present) overrides "gated"; "slimmable"
// is ignored (the slimmable parser handles it).
//
// Rejected with a "parseFullWaveNetConfig: ..." exception naming the option:
// active FiLM blocks, groups other than 1 ("layer1x1", "head1x1",
// "groups_input", "groups_input_mixin"), "condition_dsp", a top-level "head",
// "in_channels" other than 1, "condition_size" other than 1, gating modes
// other than "none"/"gated", a "secondary_activation" on a layer without
// gating, unknown activations, a last head with more than one output, and
// sizes that are missing, out of range or do not fit together.

#include "nam/activations.h"
#include "nam/model_config.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

namespace nam::wavenet
{
enum class GatingMode
{
    None,
    Gated
};

struct LayerSpec
{
    int kernelSize = 1;
    int dilation = 1;
    activations::ActivationSpec activation;
    GatingMode gating = GatingMode::None;
    activations::ActivationSpec gateActivation { activations::Kind::Sigmoid };
};

struct LayerArraySpec
{
    int inputSize = 1;
    int conditionSize = 1;
    int channels = 1;
    int bottleneck = 1;
    std::vector<LayerSpec> layers;
    bool layer1x1Active = true;
    bool head1x1Active = false;
    int head1x1OutChannels = 0;
    int headOutChannels = 1;
    int headKernelSize = 1;
    int headDilation = 1;
    bool headBias = false;

    // Channels that feed the head: head1x1 outputs when active, else bottleneck.
    int headInputChannels() const noexcept { return head1x1Active ? head1x1OutChannels : bottleneck; }
};

struct WaveNetConfig : nam::ModelConfig
{
    std::vector<LayerArraySpec> layerArrays;
    double sampleRate = -1.0;

    WaveNetConfig() = default;
    WaveNetConfig (const WaveNetConfig&) = default;
    WaveNetConfig (WaveNetConfig&&) = default;
    WaveNetConfig& operator= (const WaveNetConfig&) = default;
    WaveNetConfig& operator= (WaveNetConfig&&) = default;

    // Number of values the weight stream must hold.
    size_t numWeights() const;

    // Frames of history the model needs: its receptive field.
    int receptiveField() const;

    // Builds the general WaveNet model. Throws "WaveNet: ..." when the weight
    // count does not match the configuration.
    std::unique_ptr<nam::DSP> create (std::vector<float> weights, double sampleRate) override;
};

// Reads a "WaveNet" configuration (the "config" object of a model file).
WaveNetConfig parseFullWaveNetConfig (const nlohmann::json& config, double sampleRate);
} // namespace nam::wavenet
