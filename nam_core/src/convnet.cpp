// "ConvNet": stacked dilated convolutions with an activation and a linear
// head (layout in nam/architectures.h).

#include "model_support.h"
#include "nam/activations.h"
#include "nam/architectures.h"

#include <cmath>

namespace nam
{
namespace
{
// Prefix passed to every check and exception in this file.
const std::string kOwner = "ConvNet";

// create() checks the weight count against numWeights() and that every weight is finite before the
// model reads them.
struct ConvNetConfig final : ModelConfig
{
    int channels = 1;
    int kernelSize = 2;
    std::vector<int> dilations;
    bool batchnorm = false;
    activations::ActivationSpec activation;

    // Counts weights in file order. Example: C = 2, K = 2, dilations [1, 2], no batchnorm: layer 0
    // 2*1*2 + 2 = 6, layer 1 2*2*2 + 2 = 10, head 2 + 1 = 3, total 19; with batchnorm each layer
    // takes 4C + 1 = 9 instead of C, total 33.
    size_t numWeights() const
    {
        size_t total = 0;
        int in = 1;
        for (size_t l = 0; l < dilations.size(); ++l)
        {
            total += (size_t) kernelSize * (size_t) in * (size_t) channels;
            total += batchnorm ? 4u * (size_t) channels + 1u : (size_t) channels;
            in = channels;
        }
        return total + (size_t) channels + 1u;
    }

    std::unique_ptr<DSP> create (std::vector<float> weights, double sampleRate) override;
};

class ConvNetModel final : public detail::BlockModel
{
public:
    // Reads weights in the order numWeights() counts them. The activation is resolved once here,
    // so toggling fast tanh later does not change this model.
    ConvNetModel (const ConvNetConfig& config, const std::vector<float>& weights, double sampleRate)
        : BlockModel (sampleRate), activation (activations::resolveForBuild (config.activation))
    {
        detail::WeightReader reader (weights);
        int in = 1;
        for (const int dilation : config.dilations)
        {
            Layer layer;
            layer.dilation = dilation;
            layer.inChannels = in;
            layer.taps.assign ((size_t) config.kernelSize, Eigen::MatrixXf (config.channels, in));
            // Output channel outermost, then input channel, tap innermost, as in the file; tap k
            // lands in taps[k].
            for (int o = 0; o < config.channels; ++o)
                for (int j = 0; j < in; ++j)
                    for (int k = 0; k < config.kernelSize; ++k)
                        layer.taps[(size_t) k] (o, j) = reader.next();

            // Folds batch norm into scale = shift-free gain/sqrt(var + eps) and bias = shift -
            // scale*mean; e.g. mean 0.5, variance 3, epsilon 1, scale 2, shift 1 give scale 1 and
            // bias 0.5.
            if (config.batchnorm)
            {
                const auto mean = reader.vector (config.channels);
                const auto variance = reader.vector (config.channels);
                const auto scale = reader.vector (config.channels);
                const auto shift = reader.vector (config.channels);
                const float epsilon = reader.next();
                layer.scale.resize (config.channels);
                layer.bias.resize (config.channels);
                for (int c = 0; c < config.channels; ++c)
                {
                    const float denominator = variance (c) + epsilon;
                    // The negated test also rejects NaN, so sqrt only sees a positive argument.
                    if (! (denominator > 0.0f))
                        throw std::runtime_error (kOwner + ": batch norm variance plus epsilon is not positive");
                    layer.scale (c) = scale (c) / std::sqrt (denominator);
                    layer.bias (c) = shift (c) - layer.scale (c) * mean (c);
                }
            }
            else
            {
                // Unit scale lets processBlock use the same affine step with or without batch
                // norm.
                layer.scale = Eigen::VectorXf::Ones (config.channels);
                layer.bias = reader.vector (config.channels);
            }
            layers.push_back (std::move (layer));
            in = config.channels;
        }

        headWeights = reader.matrix (1, config.channels);
        headBias = reader.next();

        // 1 plus the sum of (K-1)*d, e.g. K = 2 and dilations [1, 2, 4] give 8; the parser limits
        // the same sum.
        receptiveField = 1;
        for (const auto& layer : layers)
            receptiveField += (int) (layer.taps.size() - 1) * layer.dilation;
        channels = config.channels;
    }

    int PrewarmSamples() override { return receptiveField; }

protected:
    // Each history is sized from the layer's input channels, its look-back (K-1)*d and maxFrames;
    // signal is one C-row buffer shared by all layers.
    void allocate (int maxFrames) override
    {
        for (auto& layer : layers)
            layer.history.setSize (layer.inChannels, (int) (layer.taps.size() - 1) * layer.dilation, maxFrames);
        signal.setZero (channels, maxFrames);
        inputRow.setZero (1, maxFrames);
        headOut.setZero (1, maxFrames);
    }

    void processBlock (const double* input, double* output, int n) noexcept override
    {
        for (int i = 0; i < n; ++i)
            inputRow (0, i) = (float) input[i];

        for (size_t l = 0; l < layers.size(); ++l)
        {
            auto& layer = layers[l];
            // The history must take the previous layer's output before z below overwrites signal
            // in place; reversed, a layer would read its own output.
            if (l == 0)
                layer.history.write (inputRow.leftCols (n));
            else
                layer.history.write (signal.leftCols (n));

            auto z = signal.leftCols (n);
            const int kernel = (int) layer.taps.size();
            // Tap k reads frames delayed by (K-1-k)*d, so tap 0 is oldest: K = 3, d = 2 give
            // delays 4, 2, 0.
            z.noalias() = layer.taps[0] * layer.history.frames ((kernel - 1) * layer.dilation, n);
            for (int k = 1; k < kernel; ++k)
                z.noalias() += layer.taps[(size_t) k] * layer.history.frames ((kernel - 1 - k) * layer.dilation, n);

            // Per-channel affine step: folded batch norm, or unit scale plus conv bias.
            z.array() = (z.array().colwise() * layer.scale.array()).colwise() + layer.bias.array();
            detail::forEachRow (signal, channels, n, [this] (float* row, int count) { activations::apply (activation, row, count); });
        }

        // A 1 x C row maps the last layer's channels to one value per frame.
        auto y = headOut.leftCols (n);
        y.noalias() = headWeights * signal.leftCols (n);
        for (int i = 0; i < n; ++i)
            output[i] = (double) (y (0, i) + headBias);
    }

private:
    struct Layer
    {
        int dilation = 1;
        int inChannels = 1;
        std::vector<Eigen::MatrixXf> taps; // taps[k]: channels x in, tap 0 oldest
        Eigen::VectorXf scale, bias;       // folded batch norm (scale 1 without)
        detail::History history;
    };

    std::vector<Layer> layers;
    activations::ActivationSpec activation;
    Eigen::MatrixXf headWeights;
    float headBias = 0.0f;
    int channels = 1;
    int receptiveField = 1;
    detail::Signal signal, inputRow, headOut;
};

std::unique_ptr<DSP> ConvNetConfig::create (std::vector<float> weights, double sampleRate)
{
    detail::checkWeightCount (kOwner, numWeights(), weights.size());
    detail::checkFiniteWeights (kOwner, weights);
    return std::make_unique<ConvNetModel> (*this, weights, sampleRate);
}

// Enters parseConvNetConfig under "ConvNet" when the library is loaded.
const detail::ParserRegistration registration { "ConvNet", parseConvNetConfig };
} // namespace

// The sample rate is not used.
std::unique_ptr<ModelConfig> parseConvNetConfig (const nlohmann::json& config, double)
{
    detail::requireObject (config, kOwner, "\"config\"");
    auto result = std::make_unique<ConvNetConfig>();

    result->channels = detail::readPositiveInt (config, "channels", kOwner);
    result->kernelSize = detail::readPositiveInt (config, "kernel_size", kOwner, 2);
    result->batchnorm = detail::readBool (config, "batchnorm", kOwner, false);
    if (result->channels > detail::kMaxChannels || result->kernelSize > detail::kMaxKernelSize)
        throw std::runtime_error (kOwner + ": \"channels\" or \"kernel_size\" is too large");

    const auto dilations = config.find ("dilations");
    if (dilations == config.end() || ! dilations->is_array() || dilations->empty())
        throw std::runtime_error (kOwner + ": \"dilations\" must be a non-empty array");
    if (dilations->size() > (size_t) detail::kMaxLayers)
        throw std::runtime_error (kOwner + ": too many layers");

    // Both sums are long long and are checked after the loop. Example: K = 3, C = 4, dilations [1,
    // 2]: history 2*1 + 4*4 = 18 floats, receptive field 1 + 2 + 4 = 7.
    long long receptiveField = 1;
    long long historyFloats = 0;
    for (const auto& entry : *dilations)
    {
        const int d = detail::intFromValue (entry, kOwner, "a dilation");
        if (d < 1 || d > detail::kMaxDilation)
            throw std::runtime_error (kOwner + ": dilation " + std::to_string (d) + " is out of range");
        const long long lookBack = (long long) (result->kernelSize - 1) * d;
        // Only while the first entry is read is dilations still empty, giving that layer one input
        // channel; this must stay before push_back.
        historyFloats += lookBack * (result->dilations.empty() ? 1 : result->channels);
        result->dilations.push_back (d);
        receptiveField += lookBack;
    }
    if (receptiveField > detail::kMaxReceptiveField || historyFloats > detail::kMaxHistoryFloats)
        throw std::runtime_error (kOwner + ": receptive field is too large");

    // Required: absent or null throws instead of falling back to Identity.
    const auto activation = config.find ("activation");
    if (activation == config.end() || activation->is_null())
        throw std::runtime_error (kOwner + ": missing \"activation\"");
    // Re-thrown with the owner prefix, e.g. "ConvNet: Activation: unknown activation 'x'".
    try
    {
        result->activation = activations::parseActivation (*activation);
    }
    catch (const std::runtime_error& e)
    {
        throw std::runtime_error (kOwner + ": " + e.what());
    }
    return result;
}
} // namespace nam
