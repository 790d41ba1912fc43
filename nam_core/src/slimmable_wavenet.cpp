// "SlimmableWavenet": a WaveNet whose layer arrays can run with fewer
// channels (format in nam/slimmable.h).

#include "wavenet_layout.h"

#include "model_support.h"
#include "nam/slimmable.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace nam
{
namespace
{
// Prefix of this file's error texts.
const std::string kOwner = "SlimmableWavenet";
// The only slimming method that isSlimmableWavenetConfig accepts and readMinimumChannels acts on.
const char* const kSliceChannelsUniform = "slice_channels_uniform";

// Per layer array: the fewest channels it may run with, or 0 when the array
// is not slimmable.
std::vector<int> readMinimumChannels (const nlohmann::json& config, const wavenet::WaveNetConfig& full)
{
    // Starts every array at 0, which SetSlimmableSize reads as "always run with the full channel
    // count".
    std::vector<int> minimum (full.layerArrays.size(), 0);
    // The caller has already run parseFullWaveNetConfig, which built one layer array per "layers"
    // entry, so layers[i] exists for each index read below.
    const auto& layers = config.at ("layers");

    for (size_t i = 0; i < full.layerArrays.size(); ++i)
    {
        const auto& entry = layers[i];
        const auto it = entry.find ("slimmable");
        // Arrays without a "slimmable" object, or with a different method, stay at 0 and are never
        // sliced.
        if (it == entry.end() || ! it->is_object() || it->value ("method", std::string()) != kSliceChannelsUniform)
            continue;

        const auto& array = full.layerArrays[i];
        const auto owner = kOwner + ": layer array " + std::to_string (i);
        // sliceWaveNet sets both "channels" and "bottleneck" of a sliced array to the same kept
        // count, so the two must already agree.
        if (array.bottleneck != array.channels)
            throw std::runtime_error (owner + ": slicing needs \"bottleneck\" equal to \"channels\"");

        // "min_channels" defaults to 1 and must be positive; it may equal "channels", which pins
        // the array at full width.
        const int m = detail::readPositiveInt (*it, "min_channels", owner, 1);
        if (m > array.channels)
            throw std::runtime_error (owner + ": \"min_channels\" " + std::to_string (m) + " exceeds the "
                                      + std::to_string (array.channels) + " channels");
        minimum[i] = m;
    }
    return minimum;
}

// Returns 0, 1, ..., count-1; a count of 0 gives an empty list.
std::vector<int> allIndices (int count)
{
    std::vector<int> indices ((size_t) count);
    for (int i = 0; i < count; ++i)
        indices[(size_t) i] = i;
    return indices;
}

// The configuration and weights of the variant that keeps the first
// keep[a] channels of layer array a.
std::pair<wavenet::WaveNetConfig, std::vector<float>> sliceWaveNet (const wavenet::WaveNetConfig& full,
                                                                    const std::vector<float>& weights,
                                                                    const std::vector<int>& keep)
{
    using wavenet::detail::Role;

    // The copy keeps every field of the full configuration; only the channel counts are changed
    // after the weights are cut.
    wavenet::WaveNetConfig sliced = full;
    std::vector<float> slicedWeights;
    // The sliced stream is never longer than the full one, so reserving the full size avoids any
    // reallocation.
    slicedWeights.reserve (weights.size());

    // Offset of the current tensor in the full weight stream; weightTensors lists tensors in
    // stream order, so adding each tensor's size keeps it aligned.
    size_t position = 0;
    for (const auto& tensor : wavenet::detail::weightTensors (full))
    {
        const auto& array = full.layerArrays[(size_t) tensor.array];
        const int c = keep[(size_t) tensor.array];
        // first lists the channels kept for this tensor's array.
        const auto first = allIndices (c);
        std::vector<std::vector<int>> kept;
        // By default every index of every dimension is kept; the roles below narrow only the
        // dimensions that run over the array's channels.
        for (const int d : tensor.dims)
            kept.push_back (allIndices (d));

        // Example for a gated layer with 8 channels (bottleneck 8) cut to 3: the Conv tensor's 16
        // output rows keep 0, 1, 2 (activation) and 8, 9, 10 (gate), its input dimension keeps 0,
        // 1, 2, and its kernel dimension is untouched.
        switch (tensor.role)
        {
            // The rechannel matrix maps the array input to its channels, so only its output rows
            // are cut.
            case Role::Rechannel: kept[0] = first; break;
            case Role::Conv:
            case Role::ConvBias:
            case Role::InputMixin:
                kept[0] = first;
                if (array.layers[(size_t) tensor.layer].gating == wavenet::GatingMode::Gated)
                    for (int i = 0; i < c; ++i)
                        kept[0].push_back (array.bottleneck + i);
                if (tensor.role == Role::Conv)
                    kept[1] = first;
                break;
            // The layer 1x1 runs from bottleneck to channels, which are equal here, so both
            // dimensions are cut.
            case Role::Layer1x1: kept[0] = first; kept[1] = first; break;
            case Role::Layer1x1Bias: kept[0] = first; break;
            // The head 1x1 reads the activation rows, so only its input dimension is cut; its
            // out_channels stay.
            case Role::Head1x1: kept[1] = first; break;
            case Role::Head:
                // Without a head 1x1 the head reads the array's channel rows directly and its
                // input dimension is cut; with one, the head reads head1x1 out_channels, which
                // stay whole.
                if (! array.head1x1Active)
                    kept[1] = first;
                break;
            case Role::Head1x1Bias:
            case Role::HeadBias:
            // Biases and the scale of the heads have no channel dimension and are copied whole.
            case Role::HeadScale: break;
        }

        // Walk the full tensor in stream order and keep the selected entries;
        // kept index lists are ascending, so the result is in stream order too.
        const size_t rank = tensor.dims.size();
        // index is a mixed-radix counter over the tensor's dimensions, last dimension fastest,
        // which matches the flat stream order.
        std::vector<size_t> index (rank, 0);
        const size_t total = tensor.size();
        std::vector<std::vector<bool>> keepMask (rank);
        for (size_t r = 0; r < rank; ++r)
        {
            keepMask[r].assign ((size_t) tensor.dims[r], false);
            for (const int i : kept[r])
                keepMask[r][(size_t) i] = true;
        }
        // Example with dims {4, 2} and rows 0 and 1 kept: flat 0 to 7 visit (0,0), (0,1), (1,0),
        // (1,1), (2,0)...; only the first four are taken.
        for (size_t flat = 0; flat < total; ++flat)
        {
            bool take = true;
            for (size_t r = 0; r < rank; ++r)
                take = take && keepMask[r][index[r]];
            if (take)
                slicedWeights.push_back (weights[position + flat]);
            // Increments the last dimension and carries into the previous one on overflow, like an
            // odometer.
            for (size_t r = rank; r-- > 0;)
            {
                if (++index[r] < (size_t) tensor.dims[r])
                    break;
                index[r] = 0;
            }
        }
        // Advances by the full tensor size whatever was taken, so the next tensor starts at its
        // offset in the full stream.
        position += total;
    }

    for (size_t a = 0; a < sliced.layerArrays.size(); ++a)
    {
        // Uses the same keep counts the slicing above used, so the sliced configuration's
        // weightTensors matches the sliced stream.
        sliced.layerArrays[a].channels = keep[a];
        sliced.layerArrays[a].bottleneck = keep[a];
    }
    return { std::move (sliced), std::move (slicedWeights) };
}

// Keeps the full configuration and weights and owns one WaveNet built for the current channel
// counts; a size change cuts a new weight stream and replaces that inner model.
class SlimmableWavenetModel final : public DSP, public SlimmableModel
{
public:
    SlimmableWavenetModel (wavenet::WaveNetConfig fullConfig, std::vector<float> fullWeights, std::vector<int> minimum,
                           double sampleRate)
        : DSP (sampleRate), full (std::move (fullConfig)), weights (std::move (fullWeights)),
          minimumChannels (std::move (minimum))
    {
        // Builds the full-width inner model, so inner is non-null from here on.
        SetSlimmableSize (1.0);
    }

    void process (double** input, double** output, int numFrames) override
    {
        if (mMaxBufferSize <= 0 && numFrames > 0)
            SetMaxBufferSize (4096); // first use without Reset, as the other models do
        // inner is non-null after construction, so no null check is made per block.
        inner->process (input, output, numFrames);
    }
    // Reports the inner model's prewarm length; slicing does not change kernel sizes or dilations.
    int PrewarmSamples() override { return inner->PrewarmSamples(); }

    void SetMaxBufferSize (int maxBufferSize) override
    {
        DSP::SetMaxBufferSize (maxBufferSize);
        // The inner model receives mMaxBufferSize as the base class stored it.
        inner->SetMaxBufferSize (mMaxBufferSize);
    }

    // Not for the audio thread: a new size rebuilds the model. NaN counts as 0.
    void SetSlimmableSize (double size) override
    {
        // Sizes outside 0 to 1 are clamped, so any size reaches the two ends of the channel range.
        const double s = std::isnan (size) ? 0.0 : std::clamp (size, 0.0, 1.0);

        std::vector<int> keep;
        for (size_t a = 0; a < full.layerArrays.size(); ++a)
        {
            const int channels = full.layerArrays[a].channels;
            const int m = minimumChannels[a];
            // keep = min + round(s * (channels - min)). Example with 16 channels and min_channels
            // 4: s 0 keeps 4, s 0.5 keeps 4 + 6 = 10, s 1 keeps 16. Arrays with a minimum of 0
            // keep all channels.
            keep.push_back (m == 0 ? channels : m + (int) std::lround (s * (channels - m)));
        }

        // When the counts match the running model, nothing is rebuilt, so repeated calls with
        // nearby sizes are cheap.
        if (inner != nullptr && keep == activeChannels)
            return;

        auto [config, slicedWeights] = sliceWaveNet (full, weights, keep);
        // create of the sliced configuration checks its own weight count against the cut stream
        // before building.
        auto model = config.create (std::move (slicedWeights), GetExpectedSampleRate());
        // Applies a buffer size already set, so the new model is sized before its first block.
        if (mMaxBufferSize > 0)
            model->SetMaxBufferSize (mMaxBufferSize);
        // The old model and activeChannels are replaced only after slicing and building succeeded;
        // a throw above leaves the previous model running.
        inner = std::move (model);
        activeChannels = std::move (keep);
    }

private:
    wavenet::WaveNetConfig full;
    std::vector<float> weights;
    std::vector<int> minimumChannels;
    std::vector<int> activeChannels;
    std::unique_ptr<DSP> inner;
};
} // namespace

// Returns true at the first layer array whose "slimmable" method is the uniform slicing method. An
// unsupported non-empty method throws only when met before that array; non-object entries and
// entries without a "slimmable" object are skipped.
bool isSlimmableWavenetConfig (const nlohmann::json& config)
{
    if (! config.is_object())
        return false;
    const auto layers = config.find ("layers");
    if (layers == config.end() || ! layers->is_array())
        return false;

    for (const auto& entry : *layers)
    {
        if (! entry.is_object())
            continue;
        const auto slimmable = entry.find ("slimmable");
        if (slimmable == entry.end() || ! slimmable->is_object())
            continue;

        const auto method = slimmable->value ("method", std::string());
        if (method == kSliceChannelsUniform)
            return true;
        if (! method.empty())
            throw std::runtime_error ("SlimmableWavenet: unsupported slimmable method '" + method + "'");
    }
    return false;
}

std::unique_ptr<ModelConfig> parseSlimmableWavenetConfig (const nlohmann::json& config, double sampleRate)
{
    // Check everything now, so that a broken file fails at parse time.
    const auto full = wavenet::parseFullWaveNetConfig (config, sampleRate);
    // A valid WaveNet in which no array asks to be sliced is refused here rather than built as a
    // plain WaveNet.
    if (! isSlimmableWavenetConfig (config))
        throw std::runtime_error (kOwner + ": no layer array is slimmable");
    // Called only for its checks; the minimums are read again in create.
    readMinimumChannels (config, full);

    auto result = std::make_unique<slimmable_wavenet::SlimmableWavenetConfig>();
    // Stores the raw JSON and the rate; create parses it again with the rate it receives, so the
    // checks here run once more there.
    result->config = config;
    result->sampleRate = sampleRate;
    return result;
}

namespace slimmable_wavenet
{
std::unique_ptr<nam::DSP> SlimmableWavenetConfig::create (std::vector<float> weights, double rate)
{
    auto full = wavenet::parseFullWaveNetConfig (config, rate);
    auto minimum = readMinimumChannels (config, full);
    // The weight count is checked against the full configuration, before any slicing.
    detail::checkWeightCount (kOwner, full.numWeights(), weights.size());
    detail::checkFiniteWeights (kOwner, weights);
    return std::make_unique<SlimmableWavenetModel> (std::move (full), std::move (weights), std::move (minimum), rate);
}
} // namespace slimmable_wavenet
} // namespace nam
