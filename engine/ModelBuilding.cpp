// Building a pedal's models from the embedded profiles. Slow (parsing, weight
// loading, prewarming): runs on the loader thread or in prepareToPlay, never
// on the audio thread.

#include "PluginProcessor.h"

#include "ResamplingNAM.h"
#include "resources/ResourceLookup.h"

#include "nam_ext/a2_fast/a2_fast/A2Fast.h"

#include <nam/architectures.h>
#include <nam/slimmable.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace
{
// Empties a JSON value from its leaves up. The library's destructor first
// moves the children of a non-empty array or object onto a stack it
// allocates, inside a noexcept function: destroying a document while memory
// runs out would end the program. A value emptied this way has nothing to
// move and is destroyed without allocating. Below the depth any model file
// has, the rest is left to the library.
void emptyFromTheLeaves (nlohmann::json& value, int depth = 0) noexcept
{
    if (depth > 64)
        return;

    if (auto* array = value.get_ptr<nlohmann::json::array_t*>())
    {
        for (auto& child : *array)
            emptyFromTheLeaves (child, depth + 1);
        array->clear();
    }
    else if (auto* object = value.get_ptr<nlohmann::json::object_t*>())
    {
        for (auto& entry : *object)
            emptyFromTheLeaves (entry.second, depth + 1);
        object->clear();
    }
}

// Empties a JSON value from the leaves up when it goes out of scope, on every
// path out, so that its destruction allocates nothing.
class EmptiedOnExit
{
public:
    explicit EmptiedOnExit (nlohmann::json& v) noexcept : value (v) {}
    ~EmptiedOnExit() { emptyFromTheLeaves (value); }
    EmptiedOnExit (const EmptiedOnExit&) = delete;
    EmptiedOnExit& operator= (const EmptiedOnExit&) = delete;

private:
    nlohmann::json& value;
};

nlohmann::json parseModelText (const char* data, std::size_t size)
{
    return flattenSlimmableContainer (nlohmann::json::parse (data, data + size));
}

bool isEmptyDocument (const nlohmann::json& document)
{
    return document.is_null() || ((document.is_object() || document.is_array()) && document.empty());
}
} // namespace

nlohmann::json TolmeravinAudioProcessor::loadProfileJson (int profileIndex)
{
    if (profileIndex < 0 || profileIndex >= ProfileCatalogue::numProfiles)
        return {};

    int size = 0;
    const char* data = getNamedResourceByOriginalFilename (ProfileCatalogue::modelFileNames[(std::size_t) profileIndex], size);

    if (data == nullptr || size <= 0)
        return {};

    // Throws on text that is not JSON; the model builders catch it.
    return parseModelText (data, static_cast<std::size_t> (size));
}

std::unique_ptr<ResamplingNAM> TolmeravinAudioProcessor::createModelForProfile (int profileIndex, double sampleRate,
                                                                                int maxBlockSize)
{
    if (profileIndex < 0 || profileIndex >= ProfileCatalogue::numProfiles)
        return nullptr;

    try
    {
        int size = 0;
        const char* data = getNamedResourceByOriginalFilename (ProfileCatalogue::modelFileNames[(std::size_t) profileIndex], size);

        if (data == nullptr || size <= 0)
            return nullptr;

        return createModelFromText (data, static_cast<std::size_t> (size), sampleRate, maxBlockSize);
    }
    catch (...)
    {
        return nullptr; // the lookup's name string could fail to allocate
    }
}

std::unique_ptr<ResamplingNAM> TolmeravinAudioProcessor::createModelFromText (const char* data, std::size_t size,
                                                                              double sampleRate, int maxBlockSize)
{
    if (data == nullptr || size == 0)
        return nullptr;

    // Whatever goes wrong (bad JSON, a document the library refuses, a model
    // that cannot be built, memory) leaves the channel without a model.
    try
    {
        auto document = parseModelText (data, size);
        const EmptiedOnExit emptied (document);

        if (isEmptyDocument (document))
            return nullptr;

        auto model = nam::get_dsp (document, false);

        if (model == nullptr)
            return nullptr;

        setSlimmableSizeIfSlimmable (model);
        model->SetPrewarmOnReset (false);

        // Rates the host cannot really mean run as the models' own rate.
        const double rate = (std::isfinite (sampleRate) && sampleRate > 0.0) ? sampleRate : ResamplingNAM::modelSampleRate;
        const int block = std::max (1, maxBlockSize);

        auto wrapper = std::make_unique<ResamplingNAM> (std::move (model), rate);
        wrapper->Reset (rate, block);
        wrapper->model->prewarm();
        wrapper->measureRestOutput();
        return wrapper;
    }
    catch (...)
    {
        return nullptr;
    }
}

TolmeravinAudioProcessor::ModelPair TolmeravinAudioProcessor::buildModelPair (int profileIndex, double sampleRate,
                                                                              int maxBlockSize)
{
    // Each channel gets its own instance with its own state.
    ModelPair pair;
    pair[0] = createModelForProfile (profileIndex, sampleRate, maxBlockSize);
    pair[1] = createModelForProfile (profileIndex, sampleRate, maxBlockSize);
    return pair;
}

nlohmann::json flattenSlimmableContainer (nlohmann::json document)
{
    // Returned, the document is moved out and this empties what is left.
    const EmptiedOnExit emptied (document);

    // A slimmable container plays its smallest submodel: the one with the
    // lowest "max_value".
    if (! document.is_object())
        return document;

    const auto architecture = document.find ("architecture");
    // Compared as a string: the library's comparison of a value with a
    // literal builds a temporary value inside a noexcept operator, where
    // running out of memory would end the program.
    if (architecture == document.end() || ! architecture->is_string()
        || architecture->get_ref<const std::string&>() != "SlimmableContainer")
        return document;

    const auto config = document.find ("config");
    if (config == document.end() || ! config->is_object())
        return document;

    const auto submodels = config->find ("submodels");
    if (submodels == config->end() || ! submodels->is_array() || submodels->empty())
        return document;

    const nlohmann::json* best = nullptr;
    double bestMax = std::numeric_limits<double>::infinity();

    for (const auto& entry : *submodels)
    {
        if (! entry.is_object())
            continue;

        const auto maxValue = entry.find ("max_value");
        const auto model = entry.find ("model");

        if (maxValue == entry.end() || ! maxValue->is_number() || model == entry.end() || ! model->is_object())
            continue;

        // Strictly lower: the first of equal values wins; +inf and NaN never do.
        const auto value = maxValue->get<double>();
        if (value < bestMax)
        {
            best = &*model;
            bestMax = value;
        }
    }

    if (best == nullptr)
        return document;

    auto chosen = *best;

    for (const char* key : { "sample_rate", "metadata" })
        if (! chosen.contains (key) && document.contains (key))
            chosen[key] = document[key];

    return chosen;
}

void setSlimmableSizeIfSlimmable (const std::unique_ptr<nam::DSP>& model)
{
    if (auto* slimmable = dynamic_cast<nam::SlimmableModel*> (model.get()))
        slimmable->SetSlimmableSize (0.0);
}

void registerConfigParserIfAbsent (const std::string& architecture, nam::ConfigParserFunction parser)
{
    auto& registry = nam::configParserRegistry();

    if (registry.has (architecture))
        return;

    try
    {
        registry.registerConfigParser (architecture, std::move (parser));
    }
    catch (const std::runtime_error&)
    {
        // Someone registered the name between the test and here: theirs stays.
        if (! registry.has (architecture))
            throw;
    }
}

bool TolmeravinAudioProcessor::registerModelArchitectures()
{
    registerConfigParserIfAbsent ("Linear", nam::parseLinearConfig);
    registerConfigParserIfAbsent ("ConvNet", nam::parseConvNetConfig);
    registerConfigParserIfAbsent ("LSTM", nam::parseLstmConfig);
    registerConfigParserIfAbsent ("WaveNet", nam::wavenet::a2_fast::parseWaveNetConfig);
    registerConfigParserIfAbsent ("SlimmableWavenet", nam::parseSlimmableWavenetConfig);
    registerConfigParserIfAbsent ("SlimmableContainer", nam::parseSlimmableContainerConfig);
    return true;
}
