// The general WaveNet reader and model: the A2 computation and weight order,
// the other options against the plain reference, and what it rejects.

#include "NamTestSupport.h"
#include "WaveNetReference.h"

#include "nam/wavenet.h"
#include "support/A2Reference.h"

#include <gtest/gtest.h>

namespace
{
std::unique_ptr<nam::DSP> buildGeneral (const nlohmann::json& config, std::vector<float> weights, int maxBlock)
{
    auto parsed = nam::wavenet::parseFullWaveNetConfig (config, 48000.0);
    auto model = parsed.create (std::move (weights), 48000.0);
    // Prewarm is off, so Reset leaves the zero history that both references assume.
    model->SetPrewarmOnReset (false);
    model->Reset (48000.0, maxBlock);
    return model;
}

// Scales uniform weights so that the 23-layer stack neither dies out nor
// explodes: the output stays of order 1.
std::vector<float> a2Weights (int channels, unsigned seed)
{
    return namtest::randomWeights (a2ref::weightCount (channels), channels == 3 ? 0.45f : 0.28f, seed);
}

class WaveNetA2Shape : public ::testing::TestWithParam<int>
{
};

TEST_P (WaveNetA2Shape, GeneralReaderComputesTheA2Formula)
{
    const int channels = GetParam();
    const auto config = namtest::a2Config (channels);
    const auto weights = a2Weights (channels, 11);

    const auto parsed = nam::wavenet::parseFullWaveNetConfig (config, 48000.0);
    // For 3 channels the count is 1871. Rechannel 3; each kernel-6 layer takes 54 + 3 + 3 + 9 + 3
    // = 72 and each kernel-15 layer 153, so 21·72 + 2·153 = 1818. The 16-tap head takes 48 plus 1
    // bias, and the scale takes 1.
    EXPECT_EQ (parsed.numWeights(), a2ref::weightCount (channels));
    EXPECT_EQ (parsed.receptiveField(), 6347);

    // Longer than the receptive field (6347 frames), so every tap of every
    // layer reaches real history.
    const auto x = namtest::testSignal (9000);
    const auto expected = namtest::toDouble (a2ref::run (channels, weights, x));
    // Bounds the output away from zero and from blow-up, so the 1e-5 comparison is meaningful.
    ASSERT_GT (namtest::maxAbs (expected), 0.05);
    ASSERT_LT (namtest::maxAbs (expected), 20.0);

    // A first block of 512, uneven blocks starting with a single frame, and a 5000-frame block
    // beyond the 512 given to Reset must all give the same output.
    for (const auto& split : std::vector<std::vector<int>> { { 512 }, { 1, 63, 200 }, { 5000 } })
    {
        auto model = buildGeneral (config, weights, 512);
        // Prewarm covers exactly the receptive field.
        EXPECT_EQ (model->PrewarmSamples(), 6347);
        const auto y = namtest::runInBlocks (*model, x, split);
        EXPECT_LT (namtest::maxAbsDifference (y, expected), 1e-5) << "first block " << split.front();
    }
}

INSTANTIATE_TEST_SUITE_P (Channels, WaveNetA2Shape, ::testing::Values (3, 8));

struct OptionCase
{
    const char* name;
    nlohmann::json config;
};

nlohmann::json layerArray (int input, int channels, int bottleneck, std::vector<int> dilations)
{
    // Base array: kernel 3, Tanh, layer1x1 active with one group, and a 1-output, 1-tap head
    // without bias.
    return { { "input_size", input },       { "condition_size", 1 },     { "channels", channels },
             { "bottleneck", bottleneck },  { "dilations", dilations },  { "kernel_size", 3 },
             { "activation", "Tanh" },      { "layer1x1", { { "active", true }, { "groups", 1 } } },
             { "head", { { "out_channels", 1 }, { "kernel_size", 1 }, { "bias", false } } } };
}

std::vector<OptionCase> optionCases()
{
    std::vector<OptionCase> cases;

    auto gated = layerArray (1, 3, 3, { 1, 2, 4 });
    gated["gated"] = true;
    // layer1x1 can be off here only because channels equal bottleneck (3).
    gated["layer1x1"] = { { "active", false } };
    // head1x1 narrows the head input to 2 channels; the head then reads them with 4 taps at
    // dilation 2.
    gated["head1x1"] = { { "active", true }, { "out_channels", 2 }, { "groups", 1 } };
    gated["head"] = { { "out_channels", 1 }, { "kernel_size", 4 }, { "head_dilation", 2 }, { "bias", true } };
    cases.push_back ({ "GatedNoLayer1x1Head1x1", { { "layers", { gated } }, { "head_scale", 0.5 } } });

    // Bottleneck 2 under 4 channels is allowed because layer1x1 stays active.
    auto first = layerArray (1, 4, 2, { 1, 3, 9, 27 });
    first["kernel_sizes"] = { 2, 3, 2, 3 };
    first.erase ("kernel_size");
    first["activation"] = { "Tanh", "ReLU", { { "type", "LeakyReLU" }, { "negative_slope", 0.2 } }, "Softsign" };
    // Layers 1 and 3 are gated. Only layer 1 sets a Tanh gate, and the null at layer 3 keeps
    // Sigmoid.
    first["gating_mode"] = { "none", "gated", "none", "gated" };
    first["secondary_activation"] = { nullptr, "Tanh", nullptr, nullptr };
    // Two head outputs feed the second array, whose input_size is 2.
    first["head"] = { { "out_channels", 2 }, { "kernel_size", 2 }, { "bias", true } };
    auto second = layerArray (2, 2, 2, { 1, 2 });
    second["activation"] = "Hardtanh";
    // A layer1x1 value that is not an object counts as inactive, which is allowed since this
    // array's bottleneck equals its channels.
    second["layer1x1"] = false;
    cases.push_back ({ "TwoArraysMixedLayers", { { "layers", { first, second } }, { "head_scale", 1.0 } } });

    return cases;
}

class WaveNetOptions : public ::testing::TestWithParam<OptionCase>
{
};

TEST_P (WaveNetOptions, MatchesPlainReferenceForEverySplit)
{
    const auto& config = GetParam().config;
    const auto parsed = nam::wavenet::parseFullWaveNetConfig (config, 48000.0);
    // The reference throws if its own weight reading disagrees with numWeights, so this also
    // checks that the reader and the reference agree on the layout.
    const auto weights = namtest::randomWeights (parsed.numWeights(), 0.5f, 21);
    const auto x = namtest::testSignal (600);
    const auto expected = namtest::referenceWaveNet (config, weights, x);
    ASSERT_GT (namtest::maxAbs (expected), 0.01);

    for (const auto& split : std::vector<std::vector<int>> { { 1 }, { 7, 64, 3 }, { 300 } })
    {
        auto model = buildGeneral (config, weights, 64);
        EXPECT_LT (namtest::maxAbsDifference (namtest::runInBlocks (*model, x, split), expected), 2e-5)
            << "first block " << split.front();
    }
}

INSTANTIATE_TEST_SUITE_P (Configurations, WaveNetOptions, ::testing::ValuesIn (optionCases()),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

struct RejectCase
{
    const char* name;
    std::function<void (nlohmann::json&)> edit;
    const char* expected; // part of the message after "parseFullWaveNetConfig: "
};

std::vector<RejectCase> rejectCases()
{
    // Returns a reference into the config's first array; the lambda captures nothing, so [=]
    // copies it freely into each case.
    const auto array = [] (nlohmann::json& c) -> nlohmann::json& { return c["layers"][0]; };
    // Each edit breaks exactly one rule of a valid base. expected is a substring: HugeDilation
    // checks only "out of range", and HugeHistory is refused for its receptive field alone.
    return {
        { "TopLevelHead", [] (nlohmann::json& c) { c["head"] = { { "out_channels", 1 } }; }, "top-level \"head\"" },
        { "ConditionDsp", [] (nlohmann::json& c) { c["condition_dsp"] = { { "architecture", "Linear" } }; }, "\"condition_dsp\"" },
        { "TwoInputChannels", [] (nlohmann::json& c) { c["in_channels"] = 2; }, "\"in_channels\"" },
        { "FilmActive", [=] (nlohmann::json& c) { array (c)["conv_pre_film"] = { { "active", true } }; }, "FiLM \"conv_pre_film\"" },
        { "FilmTrue", [=] (nlohmann::json& c) { array (c)["head1x1_post_film"] = true; }, "FiLM \"head1x1_post_film\"" },
        { "Layer1x1Groups", [=] (nlohmann::json& c) { array (c)["layer1x1"]["groups"] = 2; }, "\"groups\" other than 1" },
        { "GroupsInput", [=] (nlohmann::json& c) { array (c)["groups_input"] = 3; }, "\"groups_input\" other than 1" },
        { "BlendedGating", [=] (nlohmann::json& c) { array (c)["gating_mode"] = "blended"; }, "gating mode 'blended'" },
        { "UnknownActivation", [=] (nlohmann::json& c) { array (c)["activation"] = "Swish"; }, "Activation: unknown activation 'Swish'" },
        { "ActivationCount", [=] (nlohmann::json& c) { array (c)["activation"] = { "Tanh" }; }, "\"activation\" has 1 entries for 3 layers" },
        { "NoLayers", [] (nlohmann::json& c) { c["layers"] = nlohmann::json::array(); }, "\"layers\" must be a non-empty array" },
        { "ArrayNotObject", [] (nlohmann::json& c) { c["layers"][0] = 5; }, "layer array 0 is not a JSON object" },
        { "MissingHead", [=] (nlohmann::json& c) { array (c).erase ("head"); }, "missing \"head\" object" },
        { "ZeroChannels", [=] (nlohmann::json& c) { array (c)["channels"] = 0; }, "\"channels\" must be at least 1" },
        { "StringChannels", [=] (nlohmann::json& c) { array (c)["channels"] = "3"; }, "\"channels\" is not an integer" },
        { "ConditionSize", [=] (nlohmann::json& c) { array (c)["condition_size"] = 2; }, "\"condition_size\" must be 1" },
        { "NegativeDilation", [=] (nlohmann::json& c) { array (c)["dilations"][1] = -2; }, "dilation -2 is out of range" },
        { "HugeDilation", [=] (nlohmann::json& c) { array (c)["dilations"][1] = 1 << 20; }, "out of range" },
        { "HugeHistory", [=] (nlohmann::json& c) { array (c)["channels"] = 1024; array (c)["dilations"] = { 65536, 65536 }; array (c)["activation"] = "Tanh"; },
          "the receptive field is too large" },
        { "NoLayer1x1WithBottleneck", [=] (nlohmann::json& c) { array (c)["layer1x1"] = false; array (c)["bottleneck"] = 2; }, "bottleneck must equal" },
        { "TwoHeadOutputs", [=] (nlohmann::json& c) { array (c)["head"]["out_channels"] = 2; }, "last layer array's head must have 1 output" },
        { "SecondaryWithoutGating", [=] (nlohmann::json& c) { array (c)["secondary_activation"] = "Tanh"; }, "without gating is not supported" },
        { "HeadScaleText", [] (nlohmann::json& c) { c["head_scale"] = "1"; }, "\"head_scale\" is not a number" },
    };
}

class WaveNetRejects : public ::testing::TestWithParam<RejectCase>
{
};

TEST_P (WaveNetRejects, WithATextNamingTheProblem)
{
    auto config = nlohmann::json { { "layers", { layerArray (1, 3, 3, { 1, 2, 4 }) } }, { "head_scale", 1.0 } };
    // The base must parse first, so each failure comes from the edit alone.
    ASSERT_NO_THROW (nam::wavenet::parseFullWaveNetConfig (config, 48000.0));
    GetParam().edit (config);
    try
    {
        nam::wavenet::parseFullWaveNetConfig (config, 48000.0);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        const std::string text = e.what();
        // The message must start with the reader's prefix and contain the expected fragment
        // anywhere after it.
        EXPECT_EQ (text.rfind ("parseFullWaveNetConfig: ", 0), 0u) << text;
        EXPECT_NE (text.find (GetParam().expected), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P (Options, WaveNetRejects, ::testing::ValuesIn (rejectCases()),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (WaveNet, InactiveOptionalBlocksAreAccepted)
{
    auto config = nlohmann::json { { "layers", { layerArray (1, 3, 3, { 1, 2 }) } }, { "head_scale", 1.0 } };
    auto& a = config["layers"][0];
    // FiLM blocks are given as inactive in four spellings: active false with other fields, an
    // empty object, false and null. None of them may be refused.
    a["conv_pre_film"] = { { "active", false }, { "groups", 1 }, { "shift", true } };
    a["conv_post_film"] = nlohmann::json::object();
    a["activation_pre_film"] = false;
    a["input_mixin_pre_film"] = nullptr;
    a["head1x1"] = true; // not an object: inactive, as the A2 shape test reads it
    // Only boolean true gates, so the integer 1 leaves the layer ungated.
    a["gated"] = 1;      // only the boolean true gates
    // A slimmable entry with an empty method is ignored by the full reader.
    a["slimmable"] = { { "method", "" } };
    const auto parsed = nam::wavenet::parseFullWaveNetConfig (config, 48000.0);
    EXPECT_FALSE (parsed.layerArrays[0].head1x1Active);
    EXPECT_EQ (parsed.layerArrays[0].layers[0].gating, nam::wavenet::GatingMode::None);
}

TEST (WaveNet, WrongWeightCountIsRejectedWithBothCounts)
{
    const auto config = namtest::a2Config (3);
    auto parsed = nam::wavenet::parseFullWaveNetConfig (config, 48000.0);
    // 1870 is one short of 1871, 1874 is three over, and 0 is empty; each must name both counts.
    for (const size_t count : { (size_t) 1870, (size_t) 1874, (size_t) 0 })
    {
        try
        {
            parsed.create (std::vector<float> (count, 0.1f), 48000.0);
            FAIL() << count;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ (std::string (e.what()), "WaveNet: expected 1871 weights, got " + std::to_string (count));
        }
    }
}

TEST (WaveNet, ConfigIsMovableAndCopiesBuildTheSameModel)
{
    auto parsed = nam::wavenet::parseFullWaveNetConfig (namtest::a2Config (3), 48000.0);
    // The model is built from a moved config and from a copy of it. EXPECT_EQ demands
    // bit-identical outputs, not merely close ones.
    nam::wavenet::WaveNetConfig moved = std::move (parsed);
    const auto weights = a2Weights (3, 5);
    auto a = moved.create (weights, 48000.0);
    auto b = nam::wavenet::WaveNetConfig (moved).create (weights, 48000.0);
    const auto x = namtest::testSignal (300);
    EXPECT_EQ (namtest::runInBlocks (*a, x, { 64 }), namtest::runInBlocks (*b, x, { 64 }));
}
} // namespace

namespace
{
// Edits made to the parsed struct skip the JSON checks, so create itself must refuse them.
TEST (WaveNet, HandBuiltConfigurationsAreCheckedBeforeBuilding)
{
    const auto valid = nam::wavenet::parseFullWaveNetConfig (
        { { "layers", { layerArray (1, 3, 3, { 1, 2 }) } }, { "head_scale", 1.0 } }, 48000.0);
    ASSERT_NO_THROW (nam::wavenet::WaveNetConfig (valid).create (std::vector<float> (valid.numWeights(), 0.1f), 48000.0));

    const std::pair<const char*, std::function<void (nam::wavenet::WaveNetConfig&)>> edits[] = {
        { "no arrays", [] (auto& c) { c.layerArrays.clear(); } },
        { "no layers", [] (auto& c) { c.layerArrays[0].layers.clear(); } },
        { "zero channels", [] (auto& c) { c.layerArrays[0].channels = 0; } },
        { "zero dilation", [] (auto& c) { c.layerArrays[0].layers[1].dilation = 0; } },
        { "two outputs", [] (auto& c) { c.layerArrays[0].headOutChannels = 2; } },
        { "input size", [] (auto& c) { c.layerArrays[0].inputSize = 2; } },
    };
    for (const auto& [name, edit] : edits)
    {
        // Each edit starts from a fresh copy of the valid config.
        auto config = valid;
        edit (config);
        try
        {
            config.create (std::vector<float> (4, 0.1f), 48000.0);
            ADD_FAILURE() << name;
        }
        catch (const std::runtime_error& e)
        {
            // The prefix here is "WaveNet: ", the model's own, not the reader's
            // "parseFullWaveNetConfig: ".
            EXPECT_EQ (std::string (e.what()).rfind ("WaveNet: ", 0), 0u) << name << ": " << e.what();
        }
    }
}
} // namespace
