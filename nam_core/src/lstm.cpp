// "LSTM": stacked LSTM layers with a linear head (layout and gate order in
// nam/architectures.h).

#include "model_support.h"
#include "nam/architectures.h"

#include <cmath>

namespace nam
{
namespace
{
const std::string kOwner = "LSTM";

// An LSTM remembers indefinitely; prewarming runs this many samples of
// silence, enough for the state of trained models to settle.
constexpr int kLstmPrewarmSamples = 2048;

struct LstmConfig final : ModelConfig
{
    int numLayers = 1;
    int inputSize = 1;
    int hiddenSize = 1;

    // Per layer: a 4H by (in+H) gate matrix, 4H biases, and H initial hidden values plus H initial
    // cell values. The head adds H weights and one bias. Example: one layer, in 1, H 2 gives 24 +
    // 8 + 4 = 36, plus 3, for 39.
    size_t numWeights() const
    {
        size_t total = 0;
        for (int l = 0; l < numLayers; ++l)
        {
            const size_t in = (size_t) (l == 0 ? inputSize : hiddenSize);
            const size_t h = (size_t) hiddenSize;
            total += 4 * h * (in + h) + 4 * h + 2 * h;
        }
        return total + (size_t) hiddenSize + 1;
    }

    std::unique_ptr<DSP> create (std::vector<float> weights, double sampleRate) override;
};

// Runs the recurrence one sample at a time. The first layer reads the sample, each later layer
// reads the previous layer's hidden output, and the last hidden output feeds the linear head. The
// state persists between process() calls until allocate() resets it.
class LstmModel final : public detail::BlockModel
{
public:
    LstmModel (const LstmConfig& config, const std::vector<float>& weights, double sampleRate)
        : BlockModel (sampleRate), hidden (config.hiddenSize)
    {
        detail::WeightReader reader (weights);
        for (int l = 0; l < config.numLayers; ++l)
        {
            Layer layer;
            const int in = l == 0 ? config.inputSize : hidden;
            layer.inputSize = in;
            // Reads must follow the same order that numWeights() counts: gates, bias, initial
            // hidden, initial cell, then the head.
            layer.gates = reader.matrix (4 * hidden, in + hidden);
            layer.bias = reader.vector (4 * hidden);
            layer.initialHidden = reader.vector (hidden);
            layer.initialCell = reader.vector (hidden);
            // inputAndHidden holds the layer input followed by the previous hidden state, so one
            // matrix product yields all four gates.
            layer.inputAndHidden = Eigen::VectorXf::Zero (in + hidden);
            layer.gateValues = Eigen::VectorXf::Zero (4 * hidden);
            layer.cell = layer.initialCell;
            layer.hiddenOut = layer.initialHidden;
            layer.inputAndHidden.tail (hidden) = layer.initialHidden;
            layers.push_back (std::move (layer));
        }
        headWeights = reader.vector (hidden);
        headBias = reader.next();
    }

    int PrewarmSamples() override { return kLstmPrewarmSamples; }

protected:
    // Per-sample processing needs no block buffers, so maxFrames is unused. This only restores
    // each layer's trained initial state, which is what every Reset starts from.
    void allocate (int) override
    {
        for (auto& layer : layers)
        {
            layer.cell = layer.initialCell;
            layer.hiddenOut = layer.initialHidden;
            layer.inputAndHidden.setZero();
            layer.inputAndHidden.tail (hidden) = layer.initialHidden;
        }
    }

    void processBlock (const double* input, double* output, int n) noexcept override
    {
        for (int i = 0; i < n; ++i)
        {
            float x = (float) input[i];
            const Eigen::VectorXf* previousHidden = nullptr;

            for (auto& layer : layers)
            {
                if (previousHidden == nullptr)
                    layer.inputAndHidden (0) = x;
                else
                    layer.inputAndHidden.head (layer.inputSize) = *previousHidden;

                // noalias() lets the product be written straight into gateValues without a
                // temporary, since the two operands are different vectors.
                layer.gateValues.noalias() = layer.gates * layer.inputAndHidden;
                layer.gateValues += layer.bias;

                // Gate order: input, forget, candidate, output.
                auto g = layer.gateValues.array();
                // Logistic sigmoid, 1 / (1 + e^-x), applied to the input and forget gates
                // together. The output gate gets the same treatment below.
                g.head (2 * hidden) = (1.0f + (-g.head (2 * hidden)).exp()).inverse();
                g.segment (2 * hidden, hidden) = g.segment (2 * hidden, hidden).tanh();
                g.tail (hidden) = (1.0f + (-g.tail (hidden)).exp()).inverse();
                // New cell = forget * old cell + input * candidate.
                layer.cell.array() = g.segment (hidden, hidden) * layer.cell.array() + g.head (hidden) * g.segment (2 * hidden, hidden);
                // New hidden = output gate * tanh(new cell).
                layer.hiddenOut.array() = g.tail (hidden) * layer.cell.array().tanh();
                // The new hidden state becomes the recurrent part of this layer's input for the
                // next sample.
                layer.inputAndHidden.tail (hidden) = layer.hiddenOut;
                previousHidden = &layer.hiddenOut;
            }

            // After the loop, previousHidden points at the last layer's hidden output. It is never
            // null because num_layers is at least 1.
            output[i] = (double) (headWeights.dot (*previousHidden) + headBias);
        }
    }

private:
    struct Layer
    {
        int inputSize = 1;
        Eigen::MatrixXf gates; // 4H x (in + H): rows input, forget, candidate, output
        Eigen::VectorXf bias, initialHidden, initialCell;
        Eigen::VectorXf inputAndHidden, gateValues, cell;
        Eigen::VectorXf hiddenOut;
    };

    int hidden;
    std::vector<Layer> layers;
    Eigen::VectorXf headWeights;
    float headBias = 0.0f;
};

std::unique_ptr<DSP> LstmConfig::create (std::vector<float> weights, double sampleRate)
{
    // numWeights() uses the parsed sizes, which parseLstmConfig has already bounded.
    detail::checkWeightCount (kOwner, numWeights(), weights.size());
    detail::checkFiniteWeights (kOwner, weights);
    return std::make_unique<LstmModel> (*this, weights, sampleRate);
}

const detail::ParserRegistration registration { "LSTM", parseLstmConfig };
} // namespace

std::unique_ptr<ModelConfig> parseLstmConfig (const nlohmann::json& config, double)
{
    detail::requireObject (config, kOwner, "\"config\"");
    auto result = std::make_unique<LstmConfig>();
    // Each of the three sizes must be present and at least 1; a missing key throws.
    result->numLayers = detail::readPositiveInt (config, "num_layers", kOwner);
    result->inputSize = detail::readPositiveInt (config, "input_size", kOwner);
    result->hiddenSize = detail::readPositiveInt (config, "hidden_size", kOwner);

    // The model has one input channel: the audio sample.
    if (result->inputSize != 1)
        throw std::runtime_error (kOwner + ": \"input_size\" must be 1, got " + std::to_string (result->inputSize));
    // Caps the hidden size at kMaxChannels and the layer count at 64, which bounds the weight
    // count that numWeights() computes.
    if (result->hiddenSize > detail::kMaxChannels || result->numLayers > 64)
        throw std::runtime_error (kOwner + ": \"hidden_size\" or \"num_layers\" is too large");
    return result;
}
} // namespace nam
