// "SlimmableContainer": several complete models, one per size range
// (format in nam/slimmable.h).

#include "model_support.h"
#include "nam/slimmable.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace nam
{
namespace
{
// Prefix of every error text raised here; create also tests incoming error texts for this prefix
// so that a text is never prefixed twice.
const std::string kOwner = "SlimmableContainer";

// One parsed submodel. maxValue is always overwritten by the parser. document is a copy of the
// entry's "model" object, with "sample_rate" added when the parser was given a positive rate and
// the object had none.
struct Submodel
{
    double maxValue = 1.0;
    nlohmann::json document;
    size_t fileIndex = 0; // position in "submodels", for error texts
};

// Holds only the parsed submodel documents; nothing is built until create receives the (empty)
// container weights.
struct SlimmableContainerConfig final : ModelConfig
{
    std::vector<Submodel> submodels; // ascending max_value, file order among equals

    std::unique_ptr<DSP> create (std::vector<float> weights, double sampleRate) override;
};

// Builds every submodel up front and forwards each audio call to the one at index active, so a
// size change only moves the index and never builds or frees a model.
class SlimmableContainerModel final : public DSP, public SlimmableModel
{
public:
    struct Entry
    {
        double maxValue;
        std::unique_ptr<DSP> model;
    };

    SlimmableContainerModel (std::vector<Entry> models, double sampleRate) : DSP (sampleRate), entries (std::move (models))
    {
        // Starting at size 1.0 selects the first entry whose max_value is at least 1.0, or the
        // last entry when none is.
        SetSlimmableSize (1.0);
    }

    void process (double** input, double** output, int numFrames) override
    {
        if (mMaxBufferSize <= 0 && numFrames > 0)
            SetMaxBufferSize (4096); // first use without Reset, as the other models do
        // create makes one entry per parsed submodel and the parser rejects an empty list, so
        // active always names an existing entry.
        entries[active].model->process (input, output, numFrames);
    }

    // Reports the active submodel's prewarm length only, while prewarm below warms every submodel.
    int PrewarmSamples() override { return entries[active].model->PrewarmSamples(); }

    // Every submodel is sized and prewarmed, so switching never allocates
    // and finds a settled model.
    void SetMaxBufferSize (int maxBufferSize) override
    {
        // The submodels receive mMaxBufferSize as the base class stored it, not the raw argument.
        DSP::SetMaxBufferSize (maxBufferSize);
        for (auto& entry : entries)
            entry.model->SetMaxBufferSize (mMaxBufferSize);
    }

    void prewarm() override
    {
        // Falls back to 4096 frames when no buffer size has been set, the same default process
        // uses.
        if (mMaxBufferSize <= 0)
            SetMaxBufferSize (4096);
        for (auto& entry : entries)
            entry.model->prewarm();
    }

    // The submodel with the smallest max_value >= size; the largest when
    // none reaches it. NaN counts as 0.
    void SetSlimmableSize (double size) override
    {
        // Entries are sorted by max_value, so the first match is the smallest that fits. Example
        // with max_values 0.25, 0.5, 1.0: size 0.3 selects index 1, size 2 finds no match and
        // keeps index 2, and size -1 selects index 0.
        const double s = std::isnan (size) ? 0.0 : size;
        active = entries.size() - 1;
        for (size_t i = 0; i < entries.size(); ++i)
        {
            if (entries[i].maxValue >= s)
            {
                active = i;
                break;
            }
        }
    }

private:
    std::vector<Entry> entries;
    size_t active = 0;
};

std::unique_ptr<DSP> SlimmableContainerConfig::create (std::vector<float> weights, double sampleRate)
{
    // The container carries no weights of its own; each submodel document brings its own weights
    // to detail::buildModel.
    if (! weights.empty())
        throw std::runtime_error (kOwner + ": the container's own \"weights\" must be empty (the weights belong to the submodels)");

    std::vector<SlimmableContainerModel::Entry> models;
    for (size_t i = 0; i < submodels.size(); ++i)
    {
        // Uses the submodel's position in the file, not its sorted position, so the error text
        // points at the entry the user wrote.
        const auto owner = kOwner + ": submodel " + std::to_string (submodels[i].fileIndex);
        try
        {
            models.push_back ({ submodels[i].maxValue, detail::buildModel (submodels[i].document, owner, false) });
        }
        catch (const std::exception& e)
        {
            // The architectures' own texts get the container's context.
            const std::string text = e.what();
            // rfind with position 0 is a prefix test: a text that already starts with
            // "SlimmableContainer:" (for example from this container's own checks) is rethrown
            // unchanged.
            if (text.rfind (kOwner + ":", 0) == 0)
                throw;
            // Every other failure is rethrown as a runtime_error carrying the submodel's file
            // position in front of the original text.
            throw std::runtime_error (owner + ": " + text);
        }
    }
    return std::make_unique<SlimmableContainerModel> (std::move (models), sampleRate);
}

// Namespace-scope object whose construction passes the architecture name and this file's parse
// function to detail::ParserRegistration during static initialisation.
const detail::ParserRegistration registration { "SlimmableContainer", parseSlimmableContainerConfig };
} // namespace

std::unique_ptr<ModelConfig> parseSlimmableContainerConfig (const nlohmann::json& config, double sampleRate)
{
    detail::requireObject (config, kOwner, "\"config\"");
    // The list must exist, be an array and hold at least one entry; an empty list would leave the
    // model with nothing to select.
    const auto list = config.find ("submodels");
    if (list == config.end() || ! list->is_array() || list->empty())
        throw std::runtime_error (kOwner + ": \"submodels\" must be a non-empty array");

    auto result = std::make_unique<SlimmableContainerConfig>();
    for (size_t i = 0; i < list->size(); ++i)
    {
        const auto& entry = (*list)[i];
        const auto owner = kOwner + ": submodel " + std::to_string (i);
        if (! entry.is_object())
            throw std::runtime_error (owner + " is not an object");

        const auto maxValue = entry.find ("max_value");
        // The value is checked for NaN after the number check, so the later get<double> always
        // yields a comparable value for sorting and selection.
        if (maxValue == entry.end() || ! maxValue->is_number() || std::isnan (maxValue->get<double>()))
            throw std::runtime_error (owner + ": \"max_value\" is not a number");

        const auto model = entry.find ("model");
        if (model == entry.end() || ! model->is_object())
            throw std::runtime_error (owner + ": \"model\" is not an object");
        // A missing "architecture" yields a null JSON value, which never equals the container's
        // name, so only an explicit nested container is refused.
        if (model->value ("architecture", nlohmann::json()) == kOwner)
            throw std::runtime_error (owner + ": nested containers are not supported");

        Submodel submodel { maxValue->get<double>(), *model, i };
        // A submodel's own "sample_rate" wins; the container's rate is filled in only when it is
        // positive.
        if (! submodel.document.contains ("sample_rate") && sampleRate > 0.0)
            submodel.document["sample_rate"] = sampleRate;
        result->submodels.push_back (std::move (submodel));
    }

    // stable_sort keeps file order among equal max_values, so the earlier-listed submodel of a tie
    // is the one SetSlimmableSize selects.
    std::stable_sort (result->submodels.begin(), result->submodels.end(),
                      [] (const Submodel& a, const Submodel& b) { return a.maxValue < b.maxValue; });
    return result;
}
} // namespace nam
