// The "WaveNet" architecture parser, the A2 model configuration, and the entry
// of the parser in the model library's registry.

#include "A2FastModel.h"
#include "a2_fast/A2Fast.h"

#include "nam/slimmable.h"
#include "nam/wavenet.h"

#include <stdexcept>
#include <string>

namespace nam::wavenet::a2_fast
{
namespace
{
// What the A2 shape test found; builds the specialised model once the weights
// are known. Nothing else of the configuration is needed.
struct A2FastConfig : nam::ModelConfig
{
    int channels = 0;

    std::unique_ptr<nam::DSP> create (std::vector<float> weights, double sampleRate) override
    {
        switch (channels)
        {
            case 3: return std::make_unique<A2FastModel<3>> (std::move (weights), sampleRate);
            case 8: return std::make_unique<A2FastModel<8>> (std::move (weights), sampleRate);
            default: break;
        }
        throw std::runtime_error ("A2FastConfig: unsupported channel count " + std::to_string (channels));
    }
};

// Makes parseWaveNetConfig the "WaveNet" entry when the module loads. An
// exception escaping a static initialiser would terminate the host, so this
// never throws: it enters the parser whether or not another build of the
// library already put a general reader under the name, and swallows anything
// the registry throws (the processor's own registration adds the name later if
// it is still missing).
struct WaveNetParserRegistration
{
    WaveNetParserRegistration() noexcept
    {
        try
        {
            auto& registry = nam::configParserRegistry();
            if (! registry.has ("WaveNet"))
                registry.registerConfigParser ("WaveNet", parseWaveNetConfig);
            else
                registry.registerOrReplaceConfigParser ("WaveNet", parseWaveNetConfig);
        }
        catch (...)
        {
            try
            {
                nam::configParserRegistry().registerOrReplaceConfigParser ("WaveNet", parseWaveNetConfig);
            }
            catch (...)
            {
            }
        }
    }
};

const WaveNetParserRegistration waveNetParserRegistration;
} // namespace

std::unique_ptr<nam::ModelConfig> create_a2_fast_config (const nlohmann::json& config, double /*sampleRate*/)
{
    int channels = 0;
    if (! matchesA2Shape (config, &channels))
        throw std::runtime_error ("create_a2_fast_config: config does not match A2 shape");

    auto result = std::make_unique<A2FastConfig>();
    result->channels = channels;
    return result;
}

std::unique_ptr<nam::ModelConfig> parseWaveNetConfig (const nlohmann::json& config, double sampleRate)
{
    if (nam::isSlimmableWavenetConfig (config))
        return nam::parseSlimmableWavenetConfig (config, sampleRate);

    if (matchesA2Shape (config, nullptr))
        return create_a2_fast_config (config, sampleRate);

    return std::make_unique<nam::wavenet::WaveNetConfig> (nam::wavenet::parseFullWaveNetConfig (config, sampleRate));
}

int a2FastChannelCount (const nam::ModelConfig& config) noexcept
{
    const auto* fast = dynamic_cast<const A2FastConfig*> (&config);
    return fast != nullptr ? fast->channels : 0;
}

int a2FastChannelCount (const nam::DSP& model) noexcept
{
    if (dynamic_cast<const A2FastModel<3>*> (&model) != nullptr)
        return 3;
    if (dynamic_cast<const A2FastModel<8>*> (&model) != nullptr)
        return 8;
    return 0;
}
} // namespace nam::wavenet::a2_fast
