// The general WaveNet: reader, weight layout and model (format in
// nam/wavenet.h).

#include "wavenet_layout.h"

#include "model_support.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace nam::wavenet
{
namespace
{
// Prefix of error texts from the reader.
const std::string kReader = "parseFullWaveNetConfig";
// Prefix of error texts from validation and create.
const std::string kModel = "WaveNet";

using nam::detail::hasValue;
using nam::detail::intFromValue;
using nam::detail::readBool;
using nam::detail::readInt;
using nam::detail::readPositiveInt;

// Every FiLM key in this list is refused when isActiveBlock finds it active.
const char* const kFilmKeys[] = { "conv_pre_film",        "conv_post_film",       "input_mixin_pre_film",
                                  "input_mixin_post_film", "activation_pre_film", "activation_post_film",
                                  "layer1x1_post_film",    "head1x1_post_film" };

// An optional block ("layer1x1", "head1x1", a FiLM key) is active only when
// it is true or an object whose "active" is true.
bool isActiveBlock (const nlohmann::json& arrayConfig, const char* key, const std::string& owner)
{
    // An absent key or JSON null counts as inactive.
    const auto it = arrayConfig.find (key);
    if (it == arrayConfig.end() || it->is_null())
        return false;
    if (it->is_boolean())
        return it->get<bool>();
    // An object is active only when its "active" reads true; a missing "active" gives false.
    if (it->is_object())
        return readBool (*it, "active", owner + " \"" + key + "\"", false);
    throw std::runtime_error (owner + ": \"" + key + "\" must be a boolean or an object");
}

// A value given once for all layers or as an array with one entry per layer.
template <typename Read>
void readPerLayer (const nlohmann::json& value, size_t layers, const std::string& owner, const char* key, Read&& read)
{
    // An array must have exactly one entry per layer: "kernel_sizes": [3] for four layers throws;
    // a single value 3 applies to all four.
    if (value.is_array())
    {
        if (value.size() != layers)
            throw std::runtime_error (owner + ": \"" + key + "\" has " + std::to_string (value.size()) + " entries for "
                                      + std::to_string (layers) + " layers");
        for (size_t l = 0; l < layers; ++l)
            read (l, value[l]);
    }
    else
    {
        for (size_t l = 0; l < layers; ++l)
            read (l, value);
    }
}

activations::ActivationSpec readActivation (const nlohmann::json& value, const std::string& owner)
{
    try
    {
        // Only runtime_error is caught and prefixed with the owner; other exception types pass
        // through unchanged.
        return activations::parseActivation (value);
    }
    catch (const std::runtime_error& e)
    {
        throw std::runtime_error (owner + ": " + e.what());
    }
}

GatingMode gatingFromName (const nlohmann::json& value, const std::string& owner)
{
    if (! value.is_string())
        throw std::runtime_error (owner + ": a \"gating_mode\" entry is not a string");
    const auto name = value.get<std::string>();
    if (name == "none")
        return GatingMode::None;
    if (name == "gated")
        return GatingMode::Gated;
    // Names other than "none" and "gated" are refused.
    throw std::runtime_error (owner + ": gating mode '" + name + "' is not supported");
}

// expectedInput is 1 for the first array and the previous array's head out_channels for the
// following ones, which chains the arrays.
LayerArraySpec parseLayerArray (const nlohmann::json& a, size_t index, int expectedInput)
{
    const auto owner = kReader + ": layer array " + std::to_string (index);
    nam::detail::requireObject (a, kReader, "layer array " + std::to_string (index));

    LayerArraySpec spec;
    spec.inputSize = readPositiveInt (a, "input_size", owner);
    spec.conditionSize = readPositiveInt (a, "condition_size", owner);
    spec.channels = readPositiveInt (a, "channels", owner);
    // "bottleneck" defaults to the array's channel count.
    spec.bottleneck = readPositiveInt (a, "bottleneck", owner, spec.channels);

    if (spec.inputSize != expectedInput)
        throw std::runtime_error (owner + ": \"input_size\" is " + std::to_string (spec.inputSize) + ", expected "
                                  + std::to_string (expectedInput));
    if (spec.conditionSize != 1)
        throw std::runtime_error (owner + ": \"condition_size\" must be 1 (the condition is the model input)");
    if (spec.channels > nam::detail::kMaxChannels || spec.bottleneck > nam::detail::kMaxChannels)
        throw std::runtime_error (owner + ": \"channels\" or \"bottleneck\" is too large");

    for (const char* key : kFilmKeys)
        if (isActiveBlock (a, key, owner))
            throw std::runtime_error (owner + ": FiLM \"" + std::string (key) + "\" is not supported");

    for (const char* key : { "groups_input", "groups_input_mixin" })
        if (readInt (a, key, owner, 1) != 1)
            throw std::runtime_error (owner + ": \"" + std::string (key) + "\" other than 1 is not supported");

    // Layers: one per dilation.
    const auto dilations = a.find ("dilations");
    if (dilations == a.end() || ! dilations->is_array() || dilations->empty())
        throw std::runtime_error (owner + ": \"dilations\" must be a non-empty array");
    const size_t numLayers = dilations->size();
    // The layer count is checked before the resize below.
    if (numLayers > (size_t) nam::detail::kMaxLayers)
        throw std::runtime_error (owner + ": too many layers");
    spec.layers.resize (numLayers);

    for (size_t l = 0; l < numLayers; ++l)
    {
        // Each dilation must lie between 1 and kMaxDilation.
        spec.layers[l].dilation = intFromValue ((*dilations)[l], owner, "a dilation");
        if (spec.layers[l].dilation < 1 || spec.layers[l].dilation > nam::detail::kMaxDilation)
            throw std::runtime_error (owner + ": dilation " + std::to_string (spec.layers[l].dilation) + " is out of range");
    }

    const nlohmann::json* kernels = nullptr;
    // "kernel_sizes" wins when both spellings are present; either may be a single value or a
    // per-layer array.
    if (hasValue (a, "kernel_sizes"))
        kernels = &a.at ("kernel_sizes");
    else if (hasValue (a, "kernel_size"))
        kernels = &a.at ("kernel_size");
    else
        throw std::runtime_error (owner + ": missing \"kernel_sizes\" (or \"kernel_size\")");
    readPerLayer (*kernels, numLayers, owner, "kernel_sizes", [&] (size_t l, const nlohmann::json& v)
    {
        const int k = intFromValue (v, owner, "a kernel size");
        if (k < 1 || k > nam::detail::kMaxKernelSize)
            throw std::runtime_error (owner + ": kernel size " + std::to_string (k) + " is out of range");
        spec.layers[l].kernelSize = k;
    });

    if (! hasValue (a, "activation"))
        throw std::runtime_error (owner + ": missing \"activation\"");
    readPerLayer (a.at ("activation"), numLayers, owner, "activation", [&] (size_t l, const nlohmann::json& v)
    { spec.layers[l].activation = readActivation (v, owner); });

    // Gating: "gating_mode" when given; otherwise "gated" (only the boolean
    // true gates, as the A2 shape test reads it).
    if (hasValue (a, "gating_mode"))
    {
        readPerLayer (a.at ("gating_mode"), numLayers, owner, "gating_mode", [&] (size_t l, const nlohmann::json& v)
        { spec.layers[l].gating = gatingFromName (v, owner); });
    }
    else
    {
        const auto gated = a.find ("gated");
        // Only the JSON boolean true gates the layers; strings, numbers or false leave every layer
        // ungated.
        const bool allGated = gated != a.end() && gated->is_boolean() && gated->get<bool>();
        for (auto& layer : spec.layers)
            layer.gating = allGated ? GatingMode::Gated : GatingMode::None;
    }

    if (hasValue (a, "secondary_activation"))
    {
        readPerLayer (a.at ("secondary_activation"), numLayers, owner, "secondary_activation",
                      [&] (size_t l, const nlohmann::json& v)
        {
            // A null entry leaves that layer's gate activation at its default.
            if (v.is_null())
                return;
            // gatingFromName has already filled the gating, since secondary_activation is read
            // after it.
            if (spec.layers[l].gating != GatingMode::Gated)
                throw std::runtime_error (owner + ": \"secondary_activation\" on layer " + std::to_string (l)
                                          + " without gating is not supported");
            spec.layers[l].gateActivation = readActivation (v, owner);
        });
    }

    // 1x1 blocks.
    spec.layer1x1Active = isActiveBlock (a, "layer1x1", owner);
    // "groups" is checked only when layer1x1 is an object; a bare true enables it with default
    // groups.
    if (spec.layer1x1Active && a.at ("layer1x1").is_object()
        && readInt (a.at ("layer1x1"), "groups", owner + " \"layer1x1\"", 1) != 1)
        throw std::runtime_error (owner + ": \"layer1x1\" \"groups\" other than 1 is not supported");
    // Without a layer 1x1 the activation rows are added straight onto the channel rows, so their
    // counts must match.
    if (! spec.layer1x1Active && spec.bottleneck != spec.channels)
        throw std::runtime_error (owner + ": without an active \"layer1x1\" the bottleneck must equal the channels");

    // Unlike isActiveBlock, a bare true does not enable head1x1 here: only an object whose
    // "active" is true does.
    spec.head1x1Active = a.contains ("head1x1") && a.at ("head1x1").is_object()
                         && readBool (a.at ("head1x1"), "active", owner + " \"head1x1\"", false);
    if (spec.head1x1Active)
    {
        const auto& h = a.at ("head1x1");
        spec.head1x1OutChannels = readPositiveInt (h, "out_channels", owner + " \"head1x1\"");
        if (spec.head1x1OutChannels > nam::detail::kMaxChannels)
            throw std::runtime_error (owner + ": \"head1x1\" \"out_channels\" is too large");
        if (readInt (h, "groups", owner + " \"head1x1\"", 1) != 1)
            throw std::runtime_error (owner + ": \"head1x1\" \"groups\" other than 1 is not supported");
    }

    // The head of the array.
    if (! a.contains ("head") || ! a.at ("head").is_object())
        throw std::runtime_error (owner + ": missing \"head\" object");
    const auto& head = a.at ("head");
    const auto headOwner = owner + " \"head\"";
    spec.headOutChannels = readPositiveInt (head, "out_channels", headOwner);
    spec.headKernelSize = readPositiveInt (head, "kernel_size", headOwner);
    // "head_dilation" defaults to 1 and "bias" to false.
    spec.headDilation = readPositiveInt (head, "head_dilation", headOwner, 1);
    spec.headBias = readBool (head, "bias", headOwner, false);
    // Limits the head sizes the same way the layer sizes are limited.
    if (spec.headOutChannels > nam::detail::kMaxChannels || spec.headKernelSize > nam::detail::kMaxKernelSize
        || spec.headDilation > nam::detail::kMaxDilation)
        throw std::runtime_error (headOwner + ": a size is out of range");

    return spec;
}
} // namespace

namespace detail
{
// Lists the weight tensors in the order they appear in the flat weight stream. loadWeights,
// numWeights and sliceWaveNet all walk this list, so all three agree on the layout. Per array:
// rechannel, then for each layer conv, conv bias, input mixin, the optional layer 1x1 pair and
// head 1x1 pair, then the head and optional head bias. One head scale ends the stream.
std::vector<Tensor> weightTensors (const WaveNetConfig& config)
{
    std::vector<Tensor> tensors;
    for (size_t ai = 0; ai < config.layerArrays.size(); ++ai)
    {
        const auto& a = config.layerArrays[ai];
        const int array = (int) ai;
        // Layer-independent tensors carry layer 0.
        tensors.push_back ({ Role::Rechannel, array, 0, { a.channels, a.inputSize } });
        for (size_t li = 0; li < a.layers.size(); ++li)
        {
            const auto& layer = a.layers[li];
            const int l = (int) li;
            const int outputs = convOutputs (a, layer);
            tensors.push_back ({ Role::Conv, array, l, { outputs, a.channels, layer.kernelSize } });
            tensors.push_back ({ Role::ConvBias, array, l, { outputs } });
            tensors.push_back ({ Role::InputMixin, array, l, { outputs, a.conditionSize } });
            if (a.layer1x1Active)
            {
                tensors.push_back ({ Role::Layer1x1, array, l, { a.channels, a.bottleneck } });
                tensors.push_back ({ Role::Layer1x1Bias, array, l, { a.channels } });
            }
            if (a.head1x1Active)
            {
                tensors.push_back ({ Role::Head1x1, array, l, { a.head1x1OutChannels, a.bottleneck } });
                tensors.push_back ({ Role::Head1x1Bias, array, l, { a.head1x1OutChannels } });
            }
        }
        tensors.push_back ({ Role::Head, array, 0, { a.headOutChannels, a.headInputChannels(), a.headKernelSize } });
        if (a.headBias)
            tensors.push_back ({ Role::HeadBias, array, 0, { a.headOutChannels } });
    }
    // One scale for the whole model, listed under array 0 and layer 0.
    tensors.push_back ({ Role::HeadScale, 0, 0, { 1 } });
    return tensors;
}
} // namespace detail

namespace
{
// Runs the arrays in sequence per block: the first array reads the input, each later array reads
// the previous array's head output, and the last head's row 0 times the head scale is the output.
class WaveNetModel final : public nam::detail::BlockModel
{
public:
    // receptiveField is stored so PrewarmSamples can answer without the configuration.
    WaveNetModel (const WaveNetConfig& config, const std::vector<float>& weights, double sampleRate)
        : BlockModel (sampleRate), receptiveField (config.receptiveField())
    {
        arrays.resize (config.layerArrays.size());
        for (size_t ai = 0; ai < arrays.size(); ++ai)
        {
            const auto& spec = config.layerArrays[ai];
            auto& array = arrays[ai];
            array.spec = spec;
            array.layers.resize (spec.layers.size());
            for (size_t li = 0; li < spec.layers.size(); ++li)
            {
                auto& layer = array.layers[li];
                layer.spec = spec.layers[li];
                layer.spec.activation = activations::resolveForBuild (layer.spec.activation);
                layer.spec.gateActivation = activations::resolveForBuild (layer.spec.gateActivation);
            }
        }
        // Runs after arrays and layers are sized, since loadWeights writes into them.
        loadWeights (config, weights);
    }

    int PrewarmSamples() override { return receptiveField; }

protected:
    void allocate (int maxFrames) override
    {
        // All buffers are sized once for maxFrames, so processBlock never allocates.
        condition.setZero (1, maxFrames);
        for (auto& array : arrays)
        {
            const auto& s = array.spec;
            // Room for the gate rows too; a layer without gating uses the top half.
            array.stream.setZero (s.channels, maxFrames);
            // Two bottleneck-sized blocks of rows, so a gated layer finds its gate rows right
            // below the activation rows.
            array.conv.setZero (2 * s.bottleneck, maxFrames);
            array.activation.setZero (s.bottleneck, maxFrames);
            array.headInput.setZero (s.headInputChannels(), maxFrames);
            array.headOutput.setZero (s.headOutChannels, maxFrames);
            for (auto& layer : array.layers)
                layer.history.setSize (s.channels, (layer.spec.kernelSize - 1) * layer.spec.dilation, maxFrames);
            array.headHistory.setSize (s.headInputChannels(), (s.headKernelSize - 1) * s.headDilation, maxFrames);
            // One taps buffer is shared by all layers and the head of the array, so it gets the
            // most rows any of them stacks.
            int tapRows = s.headKernelSize * s.headInputChannels();
            for (const auto& layer : s.layers)
                tapRows = std::max (tapRows, layer.kernelSize * s.channels);
            array.taps.setZero (tapRows, maxFrames);
        }
    }

    void processBlock (const double* input, double* output, int n) noexcept override
    {
        for (int i = 0; i < n; ++i)
            condition (0, i) = (float) input[i];

        for (size_t ai = 0; ai < arrays.size(); ++ai)
        {
            auto& array = arrays[ai];
            auto stream = array.stream.leftCols (n);
            if (ai == 0)
                stream.noalias() = array.rechannel * condition.leftCols (n);
            else
                stream.noalias() = array.rechannel * arrays[ai - 1].headOutput.leftCols (n);

            // Zeroed per block because each layer adds its contribution to headInput.
            array.headInput.leftCols (n).setZero();
            for (auto& layer : array.layers)
                processLayer (array, layer, n);

            processHead (array, n);
        }

        const auto& last = arrays.back().headOutput;
        for (int i = 0; i < n; ++i)
            output[i] = (double) (last (0, i) * headScale);
    }

private:
    struct Layer
    {
        LayerSpec spec;
        // Column k * channels + j holds tap k of input channel j, the same layout the taps buffer
        // is stacked in.
        Eigen::MatrixXf conv;              // outputs x (kernel * channels): column k * channels + j, tap 0 oldest
        Eigen::VectorXf convBias;
        Eigen::MatrixXf mixin;             // outputs x condition
        Eigen::MatrixXf layer1x1;          // channels x bottleneck
        Eigen::VectorXf layer1x1Bias;
        Eigen::MatrixXf head1x1;           // head1x1 outputs x bottleneck
        Eigen::VectorXf head1x1Bias;
        nam::detail::History history;      // the layer's input
    };

    struct Array
    {
        LayerArraySpec spec;
        Eigen::MatrixXf rechannel;         // channels x input
        std::vector<Layer> layers;
        // Same layout as the layer conv: column t * inputs + c holds tap t of head input c.
        Eigen::MatrixXf head;              // outputs x (kernel * head inputs): column t * inputs + c
        Eigen::VectorXf headBias;
        nam::detail::History headHistory;
        nam::detail::Signal stream, conv, activation, headInput, headOutput;
        // Each block, a layer's or head's taps are stacked into these rows before one matrix
        // product.
        nam::detail::Signal taps;              // the delayed inputs of all taps, stacked: one product per layer
    };

    void loadWeights (const WaveNetConfig& config, const std::vector<float>& weights)
    {
        using detail::Role;
        // Reads the stream in the order weightTensors lists it; the count was checked in create
        // before this constructor runs.
        nam::detail::WeightReader reader (weights);

        for (const auto& tensor : detail::weightTensors (config))
        {
            auto& array = arrays[(size_t) tensor.array];
            // Tensors with no layer of their own carry layer 0, so this reference is always valid;
            // the head scale uses array 0.
            auto& layer = array.layers[(size_t) tensor.layer]; // layer 0 for the array's own tensors
            const auto& d = tensor.dims;

            switch (tensor.role)
            {
                case Role::Rechannel: array.rechannel = reader.matrix (d[0], d[1]); break;
                case Role::Conv:
                    // The stream orders a conv as output, input channel, tap (tap fastest). Each
                    // value goes to column k * channels + j to match the stacked taps. Example
                    // with 2 channels and kernel 3: tap 2 of channel 1 lands in column 5.
                    layer.conv.resize (d[0], d[2] * d[1]);
                    for (int o = 0; o < d[0]; ++o)
                        for (int j = 0; j < d[1]; ++j)
                            for (int k = 0; k < d[2]; ++k)
                                layer.conv (o, k * d[1] + j) = reader.next();
                    break;
                case Role::ConvBias: layer.convBias = reader.vector (d[0]); break;
                case Role::InputMixin: layer.mixin = reader.matrix (d[0], d[1]); break;
                case Role::Layer1x1: layer.layer1x1 = reader.matrix (d[0], d[1]); break;
                case Role::Layer1x1Bias: layer.layer1x1Bias = reader.vector (d[0]); break;
                case Role::Head1x1: layer.head1x1 = reader.matrix (d[0], d[1]); break;
                case Role::Head1x1Bias: layer.head1x1Bias = reader.vector (d[0]); break;
                case Role::Head:
                    array.head.resize (d[0], d[2] * d[1]);
                    // Same reordering as the layer conv, using head input channels and head taps.
                    for (int o = 0; o < d[0]; ++o)
                        for (int c = 0; c < d[1]; ++c)
                            for (int t = 0; t < d[2]; ++t)
                                array.head (o, t * d[1] + c) = reader.next();
                    break;
                case Role::HeadBias: array.headBias = reader.vector (d[0]); break;
                case Role::HeadScale: headScale = reader.next(); break;
            }
        }

        // An array without head bias gets a zero vector, so processHead adds a bias in every case.
        for (auto& array : arrays)
            if (! array.spec.headBias)
                array.headBias = Eigen::VectorXf::Zero (array.spec.headOutChannels);
    }

    void processLayer (Array& array, Layer& layer, int n) noexcept
    {
        const int kernel = layer.spec.kernelSize;
        const int dilation = layer.spec.dilation;
        const int b = array.spec.bottleneck;
        const bool gated = layer.spec.gating == GatingMode::Gated;
        // A gated layer produces twice the bottleneck rows: activation rows first, gate rows
        // below.
        const int rows = gated ? 2 * b : b;

        auto stream = array.stream.leftCols (n);
        // The block is written into the history before the taps are read, so the newest tap (delay
        // 0) sees this block.
        layer.history.write (stream);

        // Stack the taps' delayed inputs so the convolution is one product
        // with an inner dimension of kernel x channels, which small channel
        // counts need to use the product kernels well.
        const int channels = array.spec.channels;
        for (int k = 0; k < kernel; ++k)
            array.taps.block (k * channels, 0, channels, n) = layer.history.frames ((kernel - 1 - k) * dilation, n);
        auto z = array.conv.topLeftCorner (rows, n);
        z.noalias() = layer.conv * array.taps.topLeftCorner (kernel * channels, n);
        z.colwise() += layer.convBias;
        // The input mixin adds the condition's contribution after the bias.
        z.noalias() += layer.mixin * condition.leftCols (n);

        auto a = array.activation.leftCols (n);
        if (gated)
        {
            // Activation on the top row r, gate activation on row b + r, then their product; the
            // activations run in place on the conv rows.
            for (int r = 0; r < b; ++r)
            {
                activations::apply (layer.spec.activation, &array.conv (r, 0), n);
                activations::apply (layer.spec.gateActivation, &array.conv (b + r, 0), n);
                a.row (r) = z.row (r).cwiseProduct (z.row (b + r));
            }
        }
        else
        {
            // Without gating the conv has exactly bottleneck rows, all copied and then activated
            // in place.
            a = z;
            nam::detail::forEachRow (array.activation, b, n, [&] (float* row, int count)
                                     { activations::apply (layer.spec.activation, row, count); });
        }

        auto headInput = array.headInput.leftCols (n);
        if (array.spec.head1x1Active)
        {
            // Each layer adds to the head input, either through its head 1x1 or directly;
            // headInput was zeroed at the start of the array.
            headInput.noalias() += layer.head1x1 * a;
            headInput.colwise() += layer.head1x1Bias;
        }
        else
        {
            headInput += a;
        }

        if (array.spec.layer1x1Active)
        {
            // The layer output goes back onto the stream, through the layer 1x1 or directly, so
            // the next layer reads input plus contribution.
            stream.noalias() += layer.layer1x1 * a;
            stream.colwise() += layer.layer1x1Bias;
        }
        else
        {
            stream += a;
        }
    }

    void processHead (Array& array, int n) noexcept
    {
        const int kernel = array.spec.headKernelSize;
        const int dilation = array.spec.headDilation;
        // The head input is written before the taps are read, so the newest tap sees this block.
        array.headHistory.write (array.headInput.leftCols (n));

        auto y = array.headOutput.leftCols (n);
        const int c = array.spec.headInputChannels();
        for (int t = 0; t < kernel; ++t)
            array.taps.block (t * c, 0, c, n) = array.headHistory.frames ((kernel - 1 - t) * dilation, n);
        y.noalias() = array.head * array.taps.topLeftCorner (kernel * c, n);
        y.colwise() += array.headBias;
    }

    int receptiveField;
    std::vector<Array> arrays;
    float headScale = 1.0f;
    nam::detail::Signal condition;
};
} // namespace

size_t WaveNetConfig::numWeights() const
{
    // Sums the tensor sizes in the order weightTensors lists them, so it matches what loadWeights
    // reads.
    size_t total = 0;
    for (const auto& tensor : detail::weightTensors (*this))
        total += tensor.size();
    return total;
}

int WaveNetConfig::receptiveField() const
{
    // One frame plus each layer's and each head's look-back. Example: one array with kernel 3 and
    // dilations 1 and 2 and a head kernel of 1 gives 1 + 2 + 4 + 0 = 7.
    long long frames = 1;
    for (const auto& array : layerArrays)
    {
        for (const auto& layer : array.layers)
            frames += (long long) (layer.kernelSize - 1) * layer.dilation;
        frames += (long long) (array.headKernelSize - 1) * array.headDilation;
    }
    // Capped at 2^30 so the conversion to int cannot overflow; validate compares the capped value
    // against kMaxReceptiveField.
    return (int) std::min<long long> (frames, 1LL << 30);
}

namespace
{
// A WaveNetConfig is a plain struct that callers may also fill in by hand:
// check that it describes a model before building one.
void validate (const WaveNetConfig& config)
{
    // Every failure throws a runtime_error prefixed with "WaveNet".
    const auto fail = [] (const std::string& why) { throw std::runtime_error (kModel + ": " + why); };
    if (config.layerArrays.empty())
        fail ("configuration has no layer arrays");

    int expectedInput = 1;
    for (const auto& a : config.layerArrays)
    {
        const auto inRange = [] (int v, int limit) { return v >= 1 && v <= limit; };
        // The first array must take 1 input and each later one the previous head's out_channels;
        // the condition is always 1.
        if (a.inputSize != expectedInput || a.conditionSize != 1)
            fail ("a layer array's input or condition size does not fit");
        if (! inRange (a.channels, nam::detail::kMaxChannels) || ! inRange (a.bottleneck, nam::detail::kMaxChannels)
            || ! inRange (a.headOutChannels, nam::detail::kMaxChannels) || ! inRange (a.headKernelSize, nam::detail::kMaxKernelSize)
            || ! inRange (a.headDilation, nam::detail::kMaxDilation)
            || (a.head1x1Active && ! inRange (a.head1x1OutChannels, nam::detail::kMaxChannels)))
            fail ("a layer array has a size out of range");
        if (a.layers.empty() || a.layers.size() > (size_t) nam::detail::kMaxLayers)
            fail ("a layer array has no layers or too many");
        if (! a.layer1x1Active && a.bottleneck != a.channels)
            fail ("without an active layer1x1 the bottleneck must equal the channels");
        for (const auto& layer : a.layers)
            if (! inRange (layer.kernelSize, nam::detail::kMaxKernelSize) || ! inRange (layer.dilation, nam::detail::kMaxDilation))
                fail ("a layer has a kernel size or dilation out of range");
        // The next array must take what this array's head puts out.
        expectedInput = a.headOutChannels;
    }
    // Only one output channel can become the mono output.
    if (expectedInput != 1)
        fail ("the last layer array's head must have 1 output channel");
    if (config.receptiveField() > nam::detail::kMaxReceptiveField)
        fail ("the receptive field is too large");
}
} // namespace

std::unique_ptr<nam::DSP> WaveNetConfig::create (std::vector<float> weights, double rate)
{
    // Validates before counting weights, because weightTensors depends on the sizes being in
    // range.
    validate (*this);
    nam::detail::checkWeightCount (kModel, numWeights(), weights.size());
    nam::detail::checkFiniteWeights (kModel, weights);
    // The constructor copies what it needs from the configuration and weights.
    return std::make_unique<WaveNetModel> (*this, weights, rate);
}

WaveNetConfig parseFullWaveNetConfig (const nlohmann::json& config, double sampleRate)
{
    nam::detail::requireObject (config, kReader, "\"config\"");

    // Top-level keys the model cannot represent are refused rather than ignored.
    if (hasValue (config, "head"))
        throw std::runtime_error (kReader + ": a top-level \"head\" is not supported");
    if (hasValue (config, "condition_dsp"))
        throw std::runtime_error (kReader + ": \"condition_dsp\" is not supported");
    if (readInt (config, "in_channels", kReader, 1) != 1)
        throw std::runtime_error (kReader + ": \"in_channels\" other than 1 is not supported");
    // "head_scale" may be absent; when present it must be a number, though the scale actually used
    // is read from the weight stream.
    if (hasValue (config, "head_scale") && ! config.at ("head_scale").is_number())
        throw std::runtime_error (kReader + ": \"head_scale\" is not a number");

    const auto layers = config.find ("layers");
    if (layers == config.end() || ! layers->is_array() || layers->empty())
        throw std::runtime_error (kReader + ": \"layers\" must be a non-empty array of layer arrays");

    WaveNetConfig result;
    result.sampleRate = sampleRate;

    int expectedInput = 1;
    // Total past floats held by the layer histories: each layer keeps look-back times the array's
    // channels.
    long long historyFloats = 0;
    long long frames = 1;
    for (size_t i = 0; i < layers->size(); ++i)
    {
        result.layerArrays.push_back (parseLayerArray ((*layers)[i], i, expectedInput));
        const auto& array = result.layerArrays.back();
        expectedInput = array.headOutChannels;

        for (const auto& layer : array.layers)
        {
            const long long lookBack = (long long) (layer.kernelSize - 1) * layer.dilation;
            frames += lookBack;
            historyFloats += lookBack * array.channels;
        }
        frames += (long long) (array.headKernelSize - 1) * array.headDilation;
        // Checked after every array, so an oversized early array stops parsing before the later
        // arrays are read.
        if (frames > nam::detail::kMaxReceptiveField || historyFloats > nam::detail::kMaxHistoryFloats)
            throw std::runtime_error (kReader + ": the receptive field is too large");
    }

    // The last array's head feeds the mono output and must have exactly one channel.
    if (result.layerArrays.back().headOutChannels != 1)
        throw std::runtime_error (kReader + ": the last layer array's head must have 1 output channel");

    return result;
}
} // namespace nam::wavenet
