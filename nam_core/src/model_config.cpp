#include "nam/model_config.h"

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

ConfigParserRegistry& configParserRegistry()
{
    // Function-local so that registration objects in other translation units
    // can use it during static initialisation, whatever the order.
    static ConfigParserRegistry registry;
    return registry;
}
} // namespace nam
