/*
 * Turns a parsed JSON model document into a running DSP. buildModel checks the top-level keys and
 * converts the weights to floats, refusing any entry that is not a finite number. It reads an
 * optional positive sample rate, looks up the architecture's parser in the registry and lets the
 * returned configuration create the model. Finite metadata numbers are then applied to the model.
 * get_dsp requires a version and builds inside a scope that swaps the thread's default prewarm
 * flag, so the flag is already in effect while the model is constructed.
 */
#include "model_support.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace nam
{
namespace
{
// Prefix of every error text raised through get_dsp.
const std::string kOwner = "get_dsp";

struct Version
{
    int major = 0, minor = 0, patch = 0;
};

// "major.minor.patch", decimal digits only.
bool parseVersion (const std::string& text, Version& v)
{
    // The pointer table lets one loop fill major, minor and patch in order.
    int* parts[] = { &v.major, &v.minor, &v.patch };
    size_t i = 0;
    for (int p = 0; p < 3; ++p)
    {
        if (p > 0)
        {
            if (i >= text.size() || text[i] != '.')
                return false;
            ++i;
        }
        const size_t start = i;
        long value = 0;
        // At most six digits are read per part, so the value always fits an int. A seventh digit
        // is left unread, and the next check then fails: either the '.' test or the end-of-text
        // test.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 6)
            value = value * 10 + (text[i++] - '0');
        if (i == start)
            return false;
        *parts[p] = (int) value;
    }
    // Trailing text is refused, so "0.6.0-beta" does not parse.
    return i == text.size();
}

// Accepts 0.5.0 to 0.7.0. Files of the 0.5 series are read with the current
// readers, but they come from exporters older than the metadata and option
// set these readers know, so they get one warning per load.
void checkVersion (const nlohmann::json& document, const std::string& owner)
{
    const auto it = document.find ("version");
    if (it == document.end() || ! it->is_string())
        throw std::runtime_error (owner + ": model document has no \"version\" text");

    const auto text = it->get<std::string>();
    Version v;
    if (! parseVersion (text, v))
        throw std::runtime_error (owner + ": unsupported model version '" + text + "'");

    // The ordinal places the parts side by side: 0.6.2 gives 6002. The range 5000 to 7000
    // therefore admits 0.5.0 up to 0.7.0, and 0.7.1 (7001) is refused.
    const long ordinal = v.major * 1000000L + v.minor * 1000L + v.patch;
    if (ordinal < 5000L || ordinal > 7000L)
        throw std::runtime_error (owner + ": unsupported model version " + text + " (supported: 0.5.0 to 0.7.0)");

    // Within the accepted range, minor 5 means a 0.5.x file.
    if (v.minor == 5)
        std::fprintf (stderr, "get_dsp: warning: model version %s is only partly supported; it is read as 0.6/0.7\n",
                      text.c_str());
}

// Restores the calling thread's default prewarm flag when a build ends.
class ScopedDefaultPrewarm
{
public:
    // The previous default is captured before it is changed, so the destructor can restore it.
    explicit ScopedDefaultPrewarm (std::optional<bool> flag) : previous (DSP::GetDefaultPrewarmOnReset())
    {
        if (flag.has_value())
            DSP::SetDefaultPrewarmOnReset (*flag);
    }
    // The destructor also runs when buildModel throws, so a failed load never leaves the thread's
    // default changed.
    ~ScopedDefaultPrewarm() { DSP::SetDefaultPrewarmOnReset (previous); }
    ScopedDefaultPrewarm (const ScopedDefaultPrewarm&) = delete;
    ScopedDefaultPrewarm& operator= (const ScopedDefaultPrewarm&) = delete;

private:
    bool previous;
};

// Returns nothing for a missing key, a non-number, NaN or infinity. The callers treat all of these
// as "not given".
std::optional<double> finiteNumber (const nlohmann::json& object, const char* key)
{
    const auto it = object.find (key);
    if (it == object.end() || ! it->is_number())
        return std::nullopt;
    const auto value = it->get<double>();
    return std::isfinite (value) ? std::optional<double> (value) : std::nullopt;
}
} // namespace

namespace detail
{
std::unique_ptr<DSP> buildModel (const nlohmann::json& document, const std::string& owner, bool requireVersion)
{
    if (! document.is_object())
        throw std::runtime_error (owner + ": model document is not a JSON object");

    // A version that is present is always checked, even when it is not required.
    if (requireVersion || document.contains ("version"))
        checkVersion (document, owner);

    const auto architectureIt = document.find ("architecture");
    if (architectureIt == document.end() || ! architectureIt->is_string())
        throw std::runtime_error (owner + ": model document has no \"architecture\" name");
    const auto architecture = architectureIt->get<std::string>();

    const auto configIt = document.find ("config");
    if (configIt == document.end())
        throw std::runtime_error (owner + ": model document has no \"config\"");
    if (! configIt->is_object())
        throw std::runtime_error (owner + ": \"config\" is not a JSON object");

    const auto weightsIt = document.find ("weights");
    if (weightsIt == document.end() || ! weightsIt->is_array())
        throw std::runtime_error (owner + ": model document has no \"weights\" array");

    std::vector<float> weights;
    weights.reserve (weightsIt->size());
    for (const auto& w : *weightsIt)
    {
        // A non-number becomes NaN, so the single finiteness test refuses both cases. The index in
        // the error text equals the position of the refused entry.
        const float value = w.is_number() ? w.get<float>() : NAN;
        if (! std::isfinite (value))
            throw std::runtime_error (owner + ": weight " + std::to_string (weights.size()) + " is not a finite number");
        weights.push_back (value);
    }

    // An absent, non-numeric or non-positive rate means "unknown".
    double sampleRate = -1.0;
    // A rate of zero or below leaves the value at -1, meaning unknown.
    if (const auto rate = finiteNumber (document, "sample_rate"); rate.has_value() && *rate > 0.0)
        sampleRate = *rate;

    // find() returns an empty function for an unregistered name, and that empty function is what
    // the test below catches.
    const auto parser = configParserRegistry().find (architecture);
    if (! parser)
        throw std::runtime_error (owner + ": no parser registered for architecture '" + architecture + "'");

    auto modelConfig = parser (*configIt, sampleRate);
    if (modelConfig == nullptr)
        throw std::runtime_error (owner + ": the parser for '" + architecture + "' returned no configuration");

    // The configuration's create() checks the weight count for its architecture, so a count
    // mismatch surfaces here as that architecture's error.
    auto model = modelConfig->create (std::move (weights), sampleRate);
    if (model == nullptr)
        throw std::runtime_error (owner + ": architecture '" + architecture + "' built no model");

    // A metadata entry that is not an object is ignored. Each setter also marks its value as
    // present, so only finite values ever count as set.
    if (const auto metadataIt = document.find ("metadata"); metadataIt != document.end() && metadataIt->is_object())
    {
        if (const auto v = finiteNumber (*metadataIt, "loudness"))
            model->SetLoudness (*v);
        if (const auto v = finiteNumber (*metadataIt, "input_level_dbu"))
            model->SetInputLevel (*v);
        if (const auto v = finiteNumber (*metadataIt, "output_level_dbu"))
            model->SetOutputLevel (*v);
    }

    return model;
}
} // namespace detail

std::unique_ptr<DSP> get_dsp (const nlohmann::json& document, std::optional<bool> prewarm)
{
    // Models take their prewarm-on-reset flag from the thread's default when
    // constructed, so a model never prewarms before the flag is applied.
    const ScopedDefaultPrewarm scopedPrewarm (prewarm);

    // The version is required here; it is optional only for callers that pass false.
    auto model = detail::buildModel (document, kOwner, true);

    // The flag is also stored on the model itself, so it survives the scope restoring the thread's
    // default. With no value given, the model keeps the default it copied at construction.
    if (prewarm.has_value())
        model->SetPrewarmOnReset (*prewarm);

    return model;
}
} // namespace nam
