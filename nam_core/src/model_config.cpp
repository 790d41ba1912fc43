#include "nam/model_config.h"

#include "nam/architectures.h"
#include "nam/slimmable.h"

#include <stdexcept>

namespace nam
{
void ConfigParserRegistry::registerConfigParser (const std::string& name, ConfigParserFunction parser)
{
    const std::lock_guard<std::mutex> lock (mutex);

    if (parsers.find (name) != parsers.end())
        throw std::runtime_error ("Config parser already registered for: " + name);

    parsers.emplace (name, std::move (parser));
}

void ConfigParserRegistry::registerOrReplaceConfigParser (const std::string& name, ConfigParserFunction parser)
{
    const std::lock_guard<std::mutex> lock (mutex);
    parsers[name] = std::move (parser);
}

bool ConfigParserRegistry::has (const std::string& name) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return parsers.find (name) != parsers.end();
}

ConfigParserFunction ConfigParserRegistry::find (const std::string& name) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto it = parsers.find (name);
    return it != parsers.end() ? it->second : ConfigParserFunction {};
}

std::vector<std::string> ConfigParserRegistry::names() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    std::vector<std::string> result;
    for (const auto& entry : parsers)
        result.push_back (entry.first);
    return result;
}

namespace
{
// The library's own architectures, entered when the registry is created.
// The registration objects beside each parser do the same at load time, but
// a static library only links the object files something references; this
// reference makes the names present in every program that uses the registry.
bool enterBuiltInParsers (ConfigParserRegistry& registry) noexcept
{
    const std::pair<const char*, ConfigParserFunction (*)()> builtIns[] = {
        { "Linear", [] { return ConfigParserFunction (parseLinearConfig); } },
        { "ConvNet", [] { return ConfigParserFunction (parseConvNetConfig); } },
        { "LSTM", [] { return ConfigParserFunction (parseLstmConfig); } },
        { "SlimmableContainer", [] { return ConfigParserFunction (parseSlimmableContainerConfig); } },
    };
    for (const auto& [name, parser] : builtIns)
    {
        try
        {
            if (! registry.has (name))
                registry.registerConfigParser (name, parser());
        }
        catch (...)
        {
            // Out of memory: the name stays missing; the engine enters
            // missing names itself.
        }
    }
    return true;
}
} // namespace

ConfigParserRegistry& configParserRegistry()
{
    // Function-local so that registration objects in other translation units
    // can use it during static initialisation, whatever the order.
    static ConfigParserRegistry registry;
    static const bool builtInsEntered = enterBuiltInParsers (registry);
    (void) builtInsEntered;
    return registry;
}
} // namespace nam
