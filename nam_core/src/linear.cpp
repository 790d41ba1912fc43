// "Linear": an FIR filter over the input (layout in nam/architectures.h).

#include "model_support.h"
#include "nam/architectures.h"

namespace nam
{
namespace
{
const std::string kOwner = "Linear";

// Computes y[t] = bias + sum over d of taps(d) * x[t-d], one block at a time. The history keeps
// receptiveField - 1 earlier frames, so the sum reaches across block boundaries.
class LinearModel final : public detail::BlockModel
{
public:
    LinearModel (const std::vector<float>& weights, int receptiveField, bool hasBias, double sampleRate)
        : BlockModel (sampleRate), taps (receptiveField)
    {
        detail::WeightReader reader (weights);
        // Stored newest first: taps(d) multiplies the input d frames back.
        for (int k = 0; k < receptiveField; ++k)
            taps (receptiveField - 1 - k) = reader.next();
        bias = hasBias ? reader.next() : 0.0f;
    }

    // Prewarming with receptiveField frames of silence fills the whole look-back with zeros.
    int PrewarmSamples() override { return (int) taps.size(); }

protected:
    void allocate (int maxFrames) override
    {
        // The look-back is receptiveField - 1 frames, so a receptive field of 1 keeps no earlier
        // frames.
        history.setSize (1, (int) taps.size() - 1, maxFrames);
        block.setZero (1, maxFrames);
        result.setZero (1, maxFrames);
    }

    void processBlock (const double* input, double* output, int n) noexcept override
    {
        for (int i = 0; i < n; ++i)
            block (0, i) = (float) input[i];
        // The block is written before any read, so delay 0 returns the current frames. The largest
        // delay, receptiveField - 1, equals the look-back.
        history.write (block.leftCols (n));

        auto y = result.leftCols (n);
        y.setConstant (bias);
        for (Eigen::Index d = 0; d < taps.size(); ++d)
            y += taps (d) * history.frames ((int) d, n);

        for (int i = 0; i < n; ++i)
            output[i] = (double) y (0, i);
    }

private:
    Eigen::VectorXf taps;
    float bias = 0.0f;
    detail::History history;
    detail::Signal block, result;
};

struct LinearConfig final : ModelConfig
{
    int receptiveField = 1;
    bool bias = false;

    std::unique_ptr<DSP> create (std::vector<float> weights, double sampleRate) override
    {
        // A bias adds one weight after the taps, e.g. receptiveField 4 with a bias expects 5
        // weights.
        detail::checkWeightCount (kOwner, (size_t) receptiveField + (bias ? 1u : 0u), weights.size());
        detail::checkFiniteWeights (kOwner, weights);
        return std::make_unique<LinearModel> (weights, receptiveField, bias, sampleRate);
    }
};

const detail::ParserRegistration registration { "Linear", parseLinearConfig };
} // namespace

std::unique_ptr<ModelConfig> parseLinearConfig (const nlohmann::json& config, double)
{
    detail::requireObject (config, kOwner, "\"config\"");
    auto result = std::make_unique<LinearConfig>();
    result->receptiveField = detail::readPositiveInt (config, "receptive_field", kOwner);
    // readPositiveInt has already rejected values below 1 and missing keys.
    if (result->receptiveField > detail::kMaxReceptiveField)
        throw std::runtime_error (kOwner + ": \"receptive_field\" is too large");
    // A missing or null "bias" means no bias; any value that is not a boolean throws.
    result->bias = detail::readBool (config, "bias", kOwner, false);
    return result;
}
} // namespace nam
