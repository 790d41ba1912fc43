#pragma once

// Models whose size can be scaled at load time (nam::SlimmableModel).
//
// "SlimmableWavenet": a WaveNet configuration in which layer arrays carry
//   "slimmable": {"method": "slice_channels_uniform",
//                 "min_channels": m (optional, default 1)}
// The weights are those of the full WaveNet (same layout as wavenet.h).
// SetSlimmableSize(s), s clamped to [0, 1], gives every slimmable array
//   c = m + round(s * (channels - m)) active channels,
// so 0.0 is the smallest variant and 1.0 the full model (NaN counts as 0;
// a new model starts full). The variant keeps
// the first c channels of every layer: the first c stream channels, the first
// c bottleneck channels (and of a gated layer the first c activation rows and
// the first c gate rows), and the weights between them; everything that reads
// or writes a dropped channel is dropped. Slimmable arrays need bottleneck ==
// channels. Head outputs and head1x1 outputs are not sliced. Changing the
// size rebuilds the model (allocates; not for the audio thread) and clears
// its history; it keeps the sample rate, buffer size and prewarm flag.
//
// "SlimmableContainer": {"submodels": [{"max_value": v, "model": {document}}...]}
//   Each "model" is a complete model document ("architecture", "config",
//   "weights", optional "version" (checked when present), "sample_rate").
//   The container's own "weights" must be empty. SetSlimmableSize(s) selects
//   the submodel with the smallest max_value >= s (the largest one when none
//   is >= s; NaN counts as 0), so 0.0 gives the smallest. All submodels are
//   built, sized and prewarmed together, so switching never allocates. A
//   submodel without "sample_rate" takes the container's. The container's
//   loudness and levels come from its own document's "metadata" only.
//   Containers do not nest.

#include "nam/model_config.h"

#include <nlohmann/json.hpp>

#include <memory>

namespace nam
{
// True when an entry of "layers" has a "slimmable" object whose "method" is
// "slice_channels_uniform". Throws std::runtime_error
// "SlimmableWavenet: unsupported slimmable method '<method>'" for a method
// that is neither that nor empty.
bool isSlimmableWavenetConfig (const nlohmann::json& config);

std::unique_ptr<ModelConfig> parseSlimmableWavenetConfig (const nlohmann::json& config, double sampleRate);

std::unique_ptr<ModelConfig> parseSlimmableContainerConfig (const nlohmann::json& config, double sampleRate);

namespace slimmable_wavenet
{
struct SlimmableWavenetConfig : nam::ModelConfig
{
    nlohmann::json config;
    double sampleRate = -1.0;

    std::unique_ptr<nam::DSP> create (std::vector<float> weights, double sampleRate) override;
};
} // namespace slimmable_wavenet
} // namespace nam
