#pragma once

// Turning a model document (JSON) into a model: parsed configurations, the
// registry of architecture parsers and get_dsp().

#include "nam/dsp.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nam
{
// What an architecture parser makes of a document's "config": it builds the
// model once the weights are known.
struct ModelConfig
{
    virtual ~ModelConfig() = default;
    virtual std::unique_ptr<DSP> create (std::vector<float> weights, double sampleRate) = 0;
};

// Parser of one architecture: ("config" object, the file's sample rate or -1).
using ConfigParserFunction = std::function<std::unique_ptr<ModelConfig> (const nlohmann::json&, double)>;

// Process-wide table from architecture name to parser. Safe to use from static
// initialisers (created on first use) and from several threads.
class ConfigParserRegistry
{
public:
    // Throws std::runtime_error "Config parser already registered for: <name>"
    // when the name is taken.
    void registerConfigParser (const std::string& name, ConfigParserFunction parser);

    // Enters the parser whether or not the name is taken; never throws except
    // for memory exhaustion.
    void registerOrReplaceConfigParser (const std::string& name, ConfigParserFunction parser);

    bool has (const std::string& name) const;

    // A copy of the parser registered under name, or an empty function.
    ConfigParserFunction find (const std::string& name) const;

    std::vector<std::string> names() const;

private:
    mutable std::mutex mutex;
    std::map<std::string, ConfigParserFunction> parsers;
};

// The registry, created on first use. "Linear", "ConvNet", "LSTM" and
// "SlimmableContainer" are entered when it is created (and by registration
// objects at load time); "WaveNet" and "SlimmableWavenet" are left to the
// fast A2 path and the engine.
ConfigParserRegistry& configParserRegistry();

// Builds a model from a whole model document. Checks "version": 0.5.0 to
// 0.7.0 load; the 0.5 series is only partly supported (written before the
// metadata and option set these readers know, read with the 0.6/0.7 layout)
// and writes one warning line to stderr per load; anything else throws
// "get_dsp: unsupported model version ...". Reads "architecture", "config"
// (must be an object), "weights" (all finite numbers), "sample_rate" (-1 when
// absent, not a number or not positive) and "metadata" ("loudness",
// "input_level_dbu", "output_level_dbu": copied onto the model when finite
// numbers), and dispatches to the registered parser. Throws
// std::runtime_error with a text beginning with the failing function or
// architecture for anything it cannot build (a weight count that does not
// match the configuration: "<architecture>: expected N weights, got M").
// When prewarm is engaged the model's prewarm-on-reset flag is set to it, and
// the model is constructed with it (it never prewarms before).
std::unique_ptr<DSP> get_dsp (const nlohmann::json& document, std::optional<bool> prewarm = std::nullopt);
} // namespace nam
