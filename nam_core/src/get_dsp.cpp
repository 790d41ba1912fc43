#include "nam/model_config.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace nam
{
namespace
{
struct Version
{
    int major = 0, minor = 0, patch = 0;
};

Version parseVersion (const std::string& text)
{
    Version v;
    char dot1 = 0, dot2 = 0;
    std::istringstream in (text);
    if (! (in >> v.major >> dot1 >> v.minor >> dot2 >> v.patch) || dot1 != '.' || dot2 != '.' || ! in.eof())
        throw std::runtime_error ("get_dsp: unsupported model version '" + text + "'");
    return v;
}

void checkVersion (const nlohmann::json& document)
{
    if (! document.contains ("version") || ! document["version"].is_string())
        throw std::runtime_error ("get_dsp: model document has no \"version\"");

    const auto text = document["version"].get<std::string>();
    const auto v = parseVersion (text);

    if (v.major != 0 || v.minor < 5 || v.minor > 7)
        throw std::runtime_error ("get_dsp: unsupported model version " + text);
}

// Restores the calling thread's default prewarm flag when a build ends.
class ScopedDefaultPrewarm
{
public:
    explicit ScopedDefaultPrewarm (std::optional<bool> flag) : previous (DSP::GetDefaultPrewarmOnReset())
    {
        if (flag.has_value())
            DSP::SetDefaultPrewarmOnReset (*flag);
    }
    ~ScopedDefaultPrewarm() { DSP::SetDefaultPrewarmOnReset (previous); }

private:
    bool previous;
};
} // namespace

std::unique_ptr<DSP> get_dsp (const nlohmann::json& document, std::optional<bool> prewarm)
{
    if (! document.is_object())
        throw std::runtime_error ("get_dsp: model document is not a JSON object");

    checkVersion (document);

    if (! document.contains ("architecture") || ! document["architecture"].is_string())
        throw std::runtime_error ("get_dsp: model document has no \"architecture\"");
    const auto architecture = document["architecture"].get<std::string>();

    if (! document.contains ("config"))
        throw std::runtime_error ("get_dsp: model document has no \"config\"");
    const auto& config = document["config"];

    if (! document.contains ("weights") || ! document["weights"].is_array())
        throw std::runtime_error ("get_dsp: model document has no \"weights\" array");

    std::vector<float> weights;
    weights.reserve (document["weights"].size());
    for (const auto& w : document["weights"])
    {
        if (! w.is_number())
            throw std::runtime_error ("get_dsp: a weight is not a number");
        weights.push_back (w.get<float>());
    }

    double sampleRate = -1.0;
    if (document.contains ("sample_rate") && document["sample_rate"].is_number())
        sampleRate = document["sample_rate"].get<double>();

    const auto parser = configParserRegistry().find (architecture);
    if (! parser)
        throw std::runtime_error ("get_dsp: no parser registered for architecture '" + architecture + "'");

    const ScopedDefaultPrewarm scopedPrewarm (prewarm);

    auto modelConfig = parser (config, sampleRate);
    if (modelConfig == nullptr)
        throw std::runtime_error ("get_dsp: parser for '" + architecture + "' returned no configuration");

    auto model = modelConfig->create (std::move (weights), sampleRate);
    if (model == nullptr)
        throw std::runtime_error ("get_dsp: architecture '" + architecture + "' built no model");

    if (prewarm.has_value())
        model->SetPrewarmOnReset (*prewarm);

    if (document.contains ("metadata") && document["metadata"].is_object())
    {
        const auto& metadata = document["metadata"];
        const auto readNumber = [&metadata] (const char* key, auto&& setter)
        {
            if (metadata.contains (key) && metadata[key].is_number())
                setter (metadata[key].get<double>());
        };
        readNumber ("loudness", [&] (double v) { model->SetLoudness (v); });
        readNumber ("input_level_dbu", [&] (double v) { model->SetInputLevel (v); });
        readNumber ("output_level_dbu", [&] (double v) { model->SetOutputLevel (v); });
    }

    return model;
}
} // namespace nam
