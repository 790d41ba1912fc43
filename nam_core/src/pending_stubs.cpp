// Temporary definitions so that dependants link while the architectures are
// being written. Removed as each one lands.
#include "nam/architectures.h"
#include "nam/slimmable.h"
#include "nam/wavenet.h"

#include <stdexcept>

namespace nam
{
// Each parse function here ignores its JSON and sample rate and throws std::runtime_error with a
// text that starts with its own name, so the caller's message shows which architecture could not
// be read.
std::unique_ptr<ModelConfig> parseLinearConfig (const nlohmann::json&, double) { throw std::runtime_error ("parseLinearConfig: not available yet"); }
std::unique_ptr<ModelConfig> parseConvNetConfig (const nlohmann::json&, double) { throw std::runtime_error ("parseConvNetConfig: not available yet"); }
std::unique_ptr<ModelConfig> parseLstmConfig (const nlohmann::json&, double) { throw std::runtime_error ("parseLstmConfig: not available yet"); }
// Answers false for every document, so no configuration is routed to the slimmable WaveNet reader
// through this definition.
bool isSlimmableWavenetConfig (const nlohmann::json&) { return false; }
std::unique_ptr<ModelConfig> parseSlimmableWavenetConfig (const nlohmann::json&, double) { throw std::runtime_error ("parseSlimmableWavenetConfig: not available yet"); }
std::unique_ptr<ModelConfig> parseSlimmableContainerConfig (const nlohmann::json&, double) { throw std::runtime_error ("parseSlimmableContainerConfig: not available yet"); }
namespace slimmable_wavenet
{
std::unique_ptr<nam::DSP> SlimmableWavenetConfig::create (std::vector<float>, double) { throw std::runtime_error ("SlimmableWavenetConfig: not available yet"); }
} // namespace slimmable_wavenet
namespace wavenet
{
// Reports zero weights whatever the configuration holds.
size_t WaveNetConfig::numWeights() const { return 0; }
// Reports a zero receptive field whatever the layer arrays hold.
int WaveNetConfig::receptiveField() const { return 0; }
std::unique_ptr<nam::DSP> WaveNetConfig::create (std::vector<float>, double) { throw std::runtime_error ("WaveNet: not available yet"); }
// Throws instead of returning a configuration, so any reader path that reaches the full WaveNet
// reader fails at this call.
WaveNetConfig parseFullWaveNetConfig (const nlohmann::json&, double) { throw std::runtime_error ("parseFullWaveNetConfig: not available yet"); }
} // namespace wavenet
} // namespace nam
