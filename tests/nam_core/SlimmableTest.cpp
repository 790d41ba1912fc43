// SlimmableWavenet and SlimmableContainer: the sizes select the expected
// sub-models; unsupported methods and broken containers are refused.

#include "NamTestSupport.h"
#include "WaveNetReference.h"

#include "nam/slimmable.h"
#include "nam/wavenet.h"

#include <gtest/gtest.h>

namespace
{
// Builds one layer array of three layers (dilations 1, 2, 4, kernel 2) with bottleneck equal to
// channels; gated switches on gating and adds a two-output head1x1.
nlohmann::json slimmableArray (int input, int channels, bool gated, nlohmann::json slimmable)
{
    nlohmann::json a = { { "input_size", input },   { "condition_size", 1 },  { "channels", channels },
                         { "bottleneck", channels }, { "dilations", { 1, 2, 4 } }, { "kernel_size", 2 },
                         { "activation", "Tanh" },   { "layer1x1", { { "active", true } } },
                         { "head", { { "out_channels", 1 }, { "kernel_size", 3 }, { "bias", true } } } };
    if (gated)
    {
        a["gating_mode"] = "gated";
        a["head1x1"] = { { "active", true }, { "out_channels", 2 } };
    }
    // A null argument leaves the key out, so the array is fixed-width; SecondArrayFixed gets its
    // non-slimmable second array this way.
    if (! slimmable.is_null())
        a["slimmable"] = std::move (slimmable);
    return a;
}

// Uniform slicing with a floor of two channels; OneArray and GatedWithHead1x1 both expect 2
// channels at size 0 because of it.
const nlohmann::json kUniform = { { "method", "slice_channels_uniform" }, { "min_channels", 2 } };

// One configuration plus the channel counts the reference must keep at each size; each vector has
// one entry per layer array.
struct SlimCase
{
    const char* name;
    nlohmann::json config;
    // Active channels per layer array at sizes 0.0, 0.5 and 1.0.
    std::vector<int> atZero, atHalf, atOne;
};

// Read off the cases: six channels with floor 2 keep 4 at size 0.5, five keep 4. The first
// SecondArrayFixed array has no min_channels and keeps 1 at size 0. Its second array has no
// slimmable entry and keeps all 3 at every size.
std::vector<SlimCase> slimCases()
{
    return {
        { "OneArray", { { "layers", { slimmableArray (1, 6, false, kUniform) } }, { "head_scale", 0.7 } }, { 2 }, { 4 }, { 6 } },
        { "GatedWithHead1x1", { { "layers", { slimmableArray (1, 5, true, kUniform) } }, { "head_scale", 1.0 } }, { 2 }, { 4 }, { 5 } },
        { "SecondArrayFixed",
          { { "layers", { slimmableArray (1, 4, false, { { "method", "slice_channels_uniform" } }), slimmableArray (1, 3, false, nullptr) } },
            { "head_scale", 1.0 } },
          { 1, 3 }, { 3, 3 }, { 4, 3 } },
    };
}

class SlimmableWavenet : public ::testing::TestWithParam<SlimCase>
{
};

TEST_P (SlimmableWavenet, SizesSelectTheFirstChannelsOfEveryLayer)
{
    const auto& p = GetParam();
    ASSERT_TRUE (nam::isSlimmableWavenetConfig (p.config));

    // The weights are drawn for the full model, and the same stream builds the slimmable model.
    // The reference reads all of it at every size and only zeroes the dropped channels, so each
    // size checks a different slice of one weight set.
    const auto full = nam::wavenet::parseFullWaveNetConfig (p.config, 48000.0);
    const auto weights = namtest::randomWeights (full.numWeights(), 0.5f, 31);
    auto model = nam::parseSlimmableWavenetConfig (p.config, 48000.0)->create (weights, 48000.0);
    // create returns a plain DSP; the cast proves it also is a SlimmableModel, which is needed to
    // change the size.
    auto* slimmable = dynamic_cast<nam::SlimmableModel*> (model.get());
    ASSERT_NE (slimmable, nullptr);
    // With prewarm off, Reset leaves zero history, matching the reference, which treats every
    // sample before t = 0 as zero.
    model->SetPrewarmOnReset (false);
    model->Reset (48000.0, 32);

    const auto x = namtest::testSignal (300);
    // -3.0 and 7.0 lie outside 0..1 and must give the same channels as 0.0 and 1.0, so
    // out-of-range sizes are clamped.
    const std::pair<double, std::vector<int>> sizes[] = { { 0.0, p.atZero }, { 0.5, p.atHalf }, { 1.0, p.atOne }, { -3.0, p.atZero }, { 7.0, p.atOne } };
    for (const auto& [size, keep] : sizes)
    {
        slimmable->SetSlimmableSize (size);
        // Resetting after each size change drops the history left by the previous size; without it
        // the first outputs would carry state the reference never has.
        model->Reset (48000.0, 32);
        const auto expected = namtest::referenceWaveNet (p.config, weights, x, keep);
        EXPECT_LT (namtest::maxAbsDifference (namtest::runInBlocks (*model, x, { 32, 5 }), expected), 2e-5) << "size " << size;
    }
}

// Names each instance after its case, so a failure reports OneArray or SecondArrayFixed rather
// than an index.
INSTANTIATE_TEST_SUITE_P (Configurations, SlimmableWavenet, ::testing::ValuesIn (slimCases()),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// The error comes from recognition itself: an unknown method in the second array makes
// isSlimmableWavenetConfig throw instead of returning false, even though the first array has no
// slimmable entry.
TEST (SlimmableWavenet, UnsupportedMethodThrowsTheStatedText)
{
    const nlohmann::json config = { { "layers", { slimmableArray (1, 4, false, nullptr), slimmableArray (1, 4, false, { { "method", "prune_heads" } }) } } };
    try
    {
        nam::isSlimmableWavenetConfig (config);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "SlimmableWavenet: unsupported slimmable method 'prune_heads'");
    }
    EXPECT_THROW (nam::parseSlimmableWavenetConfig (config, 48000.0), std::runtime_error);
}

// Each false case has no usable entry: no layers, layers not an array, entries that are not
// objects, a slimmable value that is not an object, an empty method, or no method at all. In the
// true case the "bogus" entry would throw as in the test above, so the scan must stop at the
// uniform entry before reaching it.
TEST (SlimmableWavenet, RecognitionFollowsTheLayerEntries)
{
    const auto withLayers = [] (nlohmann::json layers) { return nlohmann::json { { "layers", std::move (layers) } }; };
    EXPECT_FALSE (nam::isSlimmableWavenetConfig (nlohmann::json::object()));
    EXPECT_FALSE (nam::isSlimmableWavenetConfig (nlohmann::json::array()));
    EXPECT_FALSE (nam::isSlimmableWavenetConfig (withLayers ("x")));
    EXPECT_FALSE (nam::isSlimmableWavenetConfig (withLayers ({ 5, nullptr })));
    EXPECT_FALSE (nam::isSlimmableWavenetConfig (withLayers ({ { { "slimmable", true } } })));
    EXPECT_FALSE (nam::isSlimmableWavenetConfig (withLayers ({ { { "slimmable", { { "method", "" } } } } })));
    EXPECT_FALSE (nam::isSlimmableWavenetConfig (withLayers ({ { { "slimmable", nlohmann::json::object() } } })));
    // The first decisive entry wins: an empty method is passed over.
    EXPECT_TRUE (nam::isSlimmableWavenetConfig (withLayers ({ { { "slimmable", { { "method", "" } } } },
                                                              { { "slimmable", { { "method", "slice_channels_uniform" } } } },
                                                              { { "slimmable", { { "method", "bogus" } } } } })));
}

TEST (SlimmableWavenet, ParserRejectsUnsliceableConfigurations)
{
    auto config = nlohmann::json { { "layers", { slimmableArray (1, 4, false, kUniform) } } };
    // A bottleneck of 2 under 4 channels is refused for a slimmable array.
    config["layers"][0]["bottleneck"] = 2;
    EXPECT_THROW (nam::parseSlimmableWavenetConfig (config, 48000.0), std::runtime_error);

    // The bottleneck is restored so that only min_channels is wrong: 5 exceeds the 4 channels.
    config["layers"][0]["bottleneck"] = 4;
    config["layers"][0]["slimmable"]["min_channels"] = 5;
    try
    {
        nam::parseSlimmableWavenetConfig (config, 48000.0);
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        // rfind at position 0 checks only the prefix; the rest of the message is not fixed by this
        // test.
        EXPECT_EQ (std::string (e.what()).rfind ("SlimmableWavenet: layer array 0: \"min_channels\" 5 exceeds", 0), 0u) << e.what();
    }
}

TEST (SlimmableWavenet, KeepsTheBufferSizeAcrossSizeChanges)
{
    const nlohmann::json config = { { "layers", { slimmableArray (1, 4, false, kUniform) } } };
    const auto count = nam::wavenet::parseFullWaveNetConfig (config, 48000.0).numWeights();
    auto model = nam::parseSlimmableWavenetConfig (config, 48000.0)->create (namtest::randomWeights (count, 0.4f, 3), 48000.0);
    model->SetPrewarmOnReset (false);
    model->Reset (48000.0, 16);
    dynamic_cast<nam::SlimmableModel&> (*model).SetSlimmableSize (0.0);
    // The maximum buffer size set by Reset survives SetSlimmableSize.
    EXPECT_EQ (model->GetMaxBufferSize(), 16);
    // Kernel 2 over dilations 1, 2, 4 looks back (2-1)·D = 1 + 2 + 4, the 3-tap head adds 2, and
    // the current sample adds 1, giving 10. The count is the full model's, unchanged at size 0.
    EXPECT_EQ (model->PrewarmSamples(), 1 + 1 + 2 + 4 + 2);

    // The sliced model still carries on across blocks and pieces.
    const auto x = namtest::testSignal (100);
    // The same input as 16-frame blocks and, after a Reset, as one 100-frame request, which is
    // larger than the 16 frames given to Reset; both must give the same output.
    const auto a = namtest::runInBlocks (*model, x, { 16 });
    model->Reset (48000.0, 16);
    EXPECT_LT (namtest::maxAbsDifference (namtest::runInBlocks (*model, x, { 100 }), a), 1e-6);
}

// --- SlimmableContainer -----------------------------------------------------

// A one-tap Linear model whose output is gain * input.
nlohmann::json gainModel (float gain)
{
    // One weight and no bias, so the output is gain times input, which gainAt reads back.
    return { { "architecture", "Linear" }, { "config", { { "receptive_field", 1 }, { "bias", false } } }, { "weights", { gain } } };
}

nlohmann::json container (nlohmann::json submodels)
{
    // The container carries the sample rate and empty weights of its own; every weight belongs to
    // the submodels.
    return { { "version", "0.7.0" },
             { "architecture", "SlimmableContainer" },
             { "config", { { "submodels", std::move (submodels) } } },
             { "weights", nlohmann::json::array() },
             { "sample_rate", 48000 } };
}

// Processes one sample of 1.0 in place, using the same buffer as input and output. With gainModel
// submodels the result is the gain of the submodel chosen for that size.
double gainAt (nam::DSP& model, double size)
{
    dynamic_cast<nam::SlimmableModel&> (model).SetSlimmableSize (size);
    double sample = 1.0;
    double* channel = &sample;
    model.process (&channel, &channel, 1);
    return sample;
}

TEST (SlimmableContainer, SizeSelectsTheSmallestSubmodelThatCoversIt)
{
    // Traced: size 0.0 is covered first by max_value 0.25, and the tie goes to the earlier entry,
    // gain 3. Size 0.3 needs 0.5, gain 2, and 0.5 also gives gain 2, so the bound is inclusive.
    // Entries are chosen by value, not by position in the list.
    const auto doc = container ({ { { "max_value", 0.5 }, { "model", gainModel (2.0f) } },
                                  { { "max_value", 0.25 }, { "model", gainModel (3.0f) } },
                                  { { "max_value", 0.25 }, { "model", gainModel (4.0f) } },
                                  { { "max_value", 1.0 }, { "model", gainModel (5.0f) } } });
    auto model = namtest::build (doc, 64);
    ASSERT_NE (dynamic_cast<nam::SlimmableModel*> (model.get()), nullptr);
    EXPECT_EQ (gainAt (*model, 0.0), 3.0); // first of the two 0.25 entries
    EXPECT_EQ (gainAt (*model, 0.3), 2.0);
    EXPECT_EQ (gainAt (*model, 0.5), 2.0);
    EXPECT_EQ (gainAt (*model, 1.0), 5.0);
    EXPECT_EQ (gainAt (*model, 2.0), 5.0); // none covers it: the largest
    // NaN selects the same submodel as size 0.0.
    EXPECT_EQ (gainAt (*model, std::nan ("")), 3.0);
}

TEST (SlimmableContainer, SubmodelsInheritTheSampleRateAndKeepTheirVersionCheck)
{
    auto doc = container ({ { { "max_value", 1.0 }, { "model", gainModel (1.0f) } } });
    // The submodel has no sample_rate of its own, yet the built model reports the container's
    // 48000.
    EXPECT_EQ (nam::get_dsp (doc, false)->GetExpectedSampleRate(), 48000.0);

    // A rejected version inside one submodel fails the whole document.
    doc["config"]["submodels"][0]["model"]["version"] = "0.9.0";
    EXPECT_THROW (nam::get_dsp (doc, false), std::runtime_error);
}

struct ContainerFault
{
    const char* name;
    nlohmann::json document;
    const char* expected;
};

class SlimmableContainerFaults : public ::testing::TestWithParam<ContainerFault>
{
};

TEST_P (SlimmableContainerFaults, GiveAClearException)
{
    // Every faulty document must throw a runtime_error with exactly the expected text.
    try
    {
        nam::get_dsp (GetParam().document, false);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), GetParam().expected);
    }
}

std::vector<ContainerFault> containerFaults()
{
    // An otherwise valid container whose own weights are not empty.
    auto ownWeights = container ({ { { "max_value", 1.0 }, { "model", gainModel (1.0f) } } });
    ownWeights["weights"] = { 1.0 };
    // A Linear submodel with receptive_field 1 and no bias takes one weight, so two fail it. In
    // BrokenSubmodel, entry 0 is valid, and the message names submodel 1 before the Linear error.
    auto brokenSub = gainModel (1.0f);
    brokenSub["weights"] = { 1.0, 2.0 };
    return {
        { "NoSubmodels", container (nlohmann::json::array()), "SlimmableContainer: \"submodels\" must be a non-empty array" },
        { "EntryNotObject", container ({ 3 }), "SlimmableContainer: submodel 0 is not an object" },
        { "MaxValueText", container ({ { { "max_value", "1" }, { "model", gainModel (1.0f) } } }), "SlimmableContainer: submodel 0: \"max_value\" is not a number" },
        { "NoModel", container ({ { { "max_value", 1.0 } } }), "SlimmableContainer: submodel 0: \"model\" is not an object" },
        { "Nested", container ({ { { "max_value", 1.0 }, { "model", container ({}) } } }), "SlimmableContainer: submodel 0: nested containers are not supported" },
        { "OwnWeights", ownWeights, "SlimmableContainer: the container's own \"weights\" must be empty (the weights belong to the submodels)" },
        { "BrokenSubmodel", container ({ { { "max_value", 0.5 }, { "model", gainModel (1.0f) } }, { { "max_value", 0.1 }, { "model", brokenSub } } }),
          "SlimmableContainer: submodel 1: Linear: expected 1 weights, got 2" },
    };
}

INSTANTIATE_TEST_SUITE_P (Documents, SlimmableContainerFaults, ::testing::ValuesIn (containerFaults()),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace
