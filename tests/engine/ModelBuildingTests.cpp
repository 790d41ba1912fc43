/*
 * Tests how the processor turns embedded profile documents into resampling model wrappers: the
 * per-profile and pair builders, building from raw text, the handling of broken or hostile input,
 * the flattening of container documents to a single submodel, and the registration of architecture
 * parsers. Builders depend on parsers registered when the first processor is constructed, so every
 * test that builds a model calls ensureRegistered first. Profiles are read from the embedded
 * resources by their original file names, and buildFromText passes text straight to
 * createModelFromText so a test can alter the document first. Models run through
 * ResamplingNAM::process, and the resampler fields of each wrapper show the host rate, block and
 * rest output it was built with.
 */
#include "ProcessorTestSupport.h"

#include <BinaryData.h>
#include <resources/ResourceLookup.h>

#include <nam/model_config.h>
#include <nam_ext/a2_fast/a2_fast/A2Fast.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
// The registration runs once per process, from the first constructor.
void ensureRegistered()
{
    // A function-local static is constructed on the first call only, so later calls do nothing and
    // the instance lives until the program exits.
    static const TolmeravinAudioProcessor first;
}

std::string profileText (int index)
{
    int size = 0;
    // getNamedResourceByOriginalFilename fills size through its reference argument; a missing
    // resource leaves data null and gives an empty string, which the callers reject with
    // ASSERT_FALSE (empty).
    const char* data = getNamedResourceByOriginalFilename (ProfileCatalogue::modelFileNames[(size_t) index], size);
    return data != nullptr ? std::string (data, (size_t) size) : std::string();
}

std::unique_ptr<ResamplingNAM> buildFromText (const std::string& text, double rate = 48000.0, int block = 512)
{
    // Passes pointer and length, so the text need not be null-terminated and may contain zero
    // bytes.
    return TolmeravinAudioProcessor::createModelFromText (text.data(), text.size(), rate, block);
}

bool runsFinite (ResamplingNAM& model, int n)
{
    std::vector<double> x ((size_t) n);
    // A sine of amplitude 0.3 advancing 0.05 radians per sample, a moderate signal well inside
    // full scale.
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = 0.3 * std::sin (0.05 * i);
    // Input and output share one buffer, so the model must accept in-place processing.
    model.process (x.data(), x.data(), n);
    // Any NaN or infinity in the output fails the check.
    for (const double v : x)
        if (! std::isfinite (v))
            return false;
    return true;
}
} // namespace

TEST (ModelBuilding, EveryProfileAtEveryRateGivesTwoWrappedFastModels)
{
    ensureRegistered();

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (int profile = 0; profile < ProfileCatalogue::numProfiles; ++profile)
        {
            SCOPED_TRACE (juce::String (ProfileCatalogue::names[(size_t) profile]) + " at " + juce::String (rate));

            // buildModelPair returns two wrappers built separately for the same profile, each
            // expected to use the fast WaveNet path.
            auto pair = TolmeravinAudioProcessor::buildModelPair (profile, rate, 512);

            for (auto& wrapper : pair)
            {
                ASSERT_NE (wrapper, nullptr);
                ASSERT_NE (wrapper->model, nullptr);
                // a2FastChannelCount reads the channel count from the built model; only 3 or 8 are
                // accepted here.
                const int channels = nam::wavenet::a2_fast::a2FastChannelCount (*wrapper->model);
                EXPECT_TRUE (channels == 3 || channels == 8) << channels;
                EXPECT_FALSE (wrapper->model->GetPrewarmOnReset());
                EXPECT_EQ (wrapper->resampler.hostSampleRate, rate);
                EXPECT_EQ (wrapper->resampler.blockSize, 512);
                // The model always runs at 48000 Hz; the resampler bridges to the host rate, so
                // hostSampleRate and the model's external rate differ at 44.1 and 96 kHz.
                EXPECT_EQ (wrapper->model->GetExternalSampleRate(), 48000.0);
            }

            // Each channel has its own instance.
            EXPECT_NE (pair[0].get(), pair[1].get());
            EXPECT_NE (pair[0]->model.get(), pair[1]->model.get());
            // Only the first wrapper of the pair is run, for a single 512-sample block.
            EXPECT_TRUE (runsFinite (*pair[0], 512));
        }
    }
}

// Every profile's model answers silence with a constant of its own; built,
// it plays exact zeros on silence instead, at every rate, so that a pedal
// that is on and a bypassed one hand on the same in a pause.
TEST (ModelBuilding, EveryProfileRestsAtZero)
{
    ensureRegistered();
    // Holds each profile's rest output as measured at 48000 Hz; 48000 comes first in the rate loop
    // so these values exist before the other rates are compared with them.
    std::array<double, ProfileCatalogue::numProfiles> restAt48k {};

    for (const double rate : { 48000.0, 44100.0, 96000.0 })
    {
        for (int profile = 0; profile < ProfileCatalogue::numProfiles; ++profile)
        {
            SCOPED_TRACE (juce::String (ProfileCatalogue::names[(size_t) profile]) + " at " + juce::String (rate));
            auto model = TolmeravinAudioProcessor::createModelForProfile (profile, rate, 512);
            ASSERT_NE (model, nullptr);

            // What it takes out is the model's own, whatever the host's rate.
            auto& rest = restAt48k[(size_t) profile];
            // The rest output must match exactly across rates because it belongs to the model,
            // which runs at 48000 Hz whatever the host rate.
            if (rate == 48000.0)
                rest = model->resampler.modelRestOutput;
            else
                EXPECT_EQ (model->resampler.modelRestOutput, rest);

            // rate / 10 gives a tenth of a second, e.g. 4410 samples at 44.1 kHz; the output
            // starts at 1.0 so any sample the model leaves unwritten shows up as non-zero.
            std::vector<double> out ((size_t) rate / 10, 1.0);
            const std::vector<double> silence (out.size(), 0.0);

            // Silence is fed in chunks of at most 512 to match the built block size; at 44.1 kHz
            // the last chunk is 4410 - 8 * 512 = 314 samples.
            for (size_t start = 0; start < out.size(); start += 512)
                model->process (silence.data() + start, out.data() + start, (int) std::min<size_t> (512, out.size() - start));

            // Both the largest and the smallest sample must be exactly 0.0, so every sample is
            // exactly zero, not merely close to it.
            EXPECT_EQ (*std::max_element (out.begin(), out.end()), 0.0);
            EXPECT_EQ (*std::min_element (out.begin(), out.end()), 0.0);
        }
    }

    // The loudest rest among the profiles is far from zero.
    EXPECT_GT (std::abs (restAt48k[7]), 1.0e-4) << "GUNK";
}

TEST (ModelBuilding, IndicesOutsideTheCatalogueGiveNoModel)
{
    ensureRegistered();

    // Both int extremes are included so that checking the index against the catalogue must not
    // overflow; the builders answer with null pointers and loadProfileJson with a null document.
    for (const int index : { -1, 20, -1000, std::numeric_limits<int>::max(), std::numeric_limits<int>::min() })
    {
        EXPECT_EQ (TolmeravinAudioProcessor::createModelForProfile (index, 48000.0, 512), nullptr) << index;
        EXPECT_TRUE (TolmeravinAudioProcessor::loadProfileJson (index).is_null()) << index;

        const auto pair = TolmeravinAudioProcessor::buildModelPair (index, 48000.0, 512);
        EXPECT_EQ (pair[0], nullptr);
        EXPECT_EQ (pair[1], nullptr);
    }
}

TEST (ModelBuilding, HostileRatesAndBlockSizesStillBuild)
{
    ensureRegistered();

    // Rates of 0, -1 and NaN and blocks of 0 and -5 must still produce a model whose host rate is
    // finite and which plays finite audio over 64 samples.
    const struct { double rate; int block; } cases[] = {
        { 0.0, 512 }, { -1.0, 512 }, { std::numeric_limits<double>::quiet_NaN(), 512 }, { 48000.0, 0 }, { 44100.0, -5 },
    };

    for (const auto& c : cases)
    {
        auto model = TolmeravinAudioProcessor::createModelForProfile (16, c.rate, c.block);
        ASSERT_NE (model, nullptr) << c.rate << " / " << c.block;
        EXPECT_TRUE (std::isfinite (model->resampler.hostSampleRate));
        EXPECT_TRUE (runsFinite (*model, 64));
    }
}

// Whatever is wrong with a document, the answer is "no model", never an exception.
TEST (ModelBuilding, BrokenDocumentsGiveNoModelWithoutThrowing)
{
    ensureRegistered();

    const auto good = profileText (16);
    ASSERT_FALSE (good.empty());

    // Each variant starts from a valid profile and breaks exactly one thing, so only that defect
    // can explain a null result.
    auto withoutVersion = nlohmann::json::parse (good);
    withoutVersion.erase ("version");
    auto futureVersion = nlohmann::json::parse (good);
    futureVersion["version"] = "9.0.0";
    auto unknownArchitecture = nlohmann::json::parse (good);
    unknownArchitecture["architecture"] = "Transformer";
    auto shortWeights = nlohmann::json::parse (good);
    // Keeps only the first 10 weights.
    shortWeights["weights"].erase (shortWeights["weights"].begin() + 10, shortWeights["weights"].end());
    auto numericArchitecture = nlohmann::json::parse (good);
    numericArchitecture["architecture"] = 7;

    // The cases cover text that does not parse, valid JSON of the wrong shape, and otherwise valid
    // profiles with one defect; text that begins with a comment must also be refused.
    const std::pair<const char*, std::string> cases[] = {
        { "truncated JSON", good.substr (0, good.size() / 2) },
        { "not JSON", "this is not a model" },
        { "JSON with a comment", "/* c */ " + good },
        { "empty object", "{}" },
        { "empty array", "[]" },
        { "null", "null" },
        { "a number", "42" },
        { "no version", withoutVersion.dump() },
        { "unsupported version", futureVersion.dump() },
        { "unknown architecture", unknownArchitecture.dump() },
        { "numeric architecture", numericArchitecture.dump() },
        { "too few weights", shortWeights.dump() },
        { "a lone zero byte", std::string (1, '\0') },
    };

    for (const auto& [name, text] : cases)
    {
        SCOPED_TRACE (name);
        std::unique_ptr<ResamplingNAM> model;
        // The assignment sits inside EXPECT_NO_THROW so the result is kept for the null check that
        // follows.
        EXPECT_NO_THROW (model = buildFromText (text));
        EXPECT_EQ (model, nullptr);
    }

    // A null pointer with a non-zero length and a valid pointer with zero length are both refused.
    EXPECT_EQ (TolmeravinAudioProcessor::createModelFromText (nullptr, 10, 48000.0, 512), nullptr);
    EXPECT_EQ (TolmeravinAudioProcessor::createModelFromText (good.data(), 0, 48000.0, 512), nullptr);

    // The same text, intact, builds: the failures above are the document's.
    EXPECT_NE (buildFromText (good), nullptr);
}

TEST (ModelBuilding, LoadProfileJsonReadsTheEmbeddedFile)
{
    // loadProfileJson reads the same embedded text as profileText, so both parses must compare
    // equal.
    const auto document = TolmeravinAudioProcessor::loadProfileJson (16);
    ASSERT_TRUE (document.is_object());
    EXPECT_EQ (document, nlohmann::json::parse (profileText (16)));
}

TEST (ModelBuildingFlatten, ChoosesTheSubmodelWithTheLowestMaxValue)
{
    auto submodel = [] (double maxValue, int tag)
    {
        return nlohmann::json { { "max_value", maxValue }, { "model", { { "architecture", "Linear" }, { "tag", tag } } } };
    };

    // Four submodels with max_value 0.5, 0.25, 0.25 and 1.0, each tagged so the test can tell
    // which model was chosen.
    const nlohmann::json container {
        { "version", "0.7.0" }, { "architecture", "SlimmableContainer" }, { "sample_rate", 48000 },
        { "weights", nlohmann::json::array() }, { "metadata", { { "loudness", -20.0 } } },
        { "config", { { "submodels", { submodel (0.5, 1), submodel (0.25, 2), submodel (0.25, 3), submodel (1.0, 4) } } } },
    };

    // The result is the chosen submodel's model object with the container's sample_rate and
    // metadata added, while the container's version, weights and config do not carry over.
    const auto flat = flattenSlimmableContainer (container);

    EXPECT_EQ (flat.value ("tag", 0), 2); // the first of the two lowest
    EXPECT_EQ (flat["sample_rate"], 48000);
    EXPECT_EQ (flat["metadata"]["loudness"], -20.0);
    EXPECT_FALSE (flat.contains ("version"));
    EXPECT_FALSE (flat.contains ("weights"));
    EXPECT_FALSE (flat.contains ("config"));
}

TEST (ModelBuildingFlatten, SubmodelKeepsItsOwnRateAndMetadata)
{
    const nlohmann::json container {
        { "architecture", "SlimmableContainer" }, { "sample_rate", 48000 }, { "metadata", { { "gain", 1 } } },
        { "config", { { "submodels", { { { "max_value", 1 }, { "model", { { "sample_rate", 44100 }, { "metadata", nullptr } } } } } } } },
    };

    // Keys the submodel already has take precedence: its 44100 rate stays, and its null metadata
    // is not replaced by the container's.
    const auto flat = flattenSlimmableContainer (container);
    EXPECT_EQ (flat["sample_rate"], 44100);
    EXPECT_TRUE (flat["metadata"].is_null()); // present as null counts as present
}

TEST (ModelBuildingFlatten, DocumentsWithoutAUsableSubmodelPassUnchanged)
{
    const auto containerWith = [] (nlohmann::json submodels)
    {
        return nlohmann::json { { "architecture", "SlimmableContainer" }, { "sample_rate", 48000 },
                                { "config", { { "submodels", std::move (submodels) } } } };
    };

    const nlohmann::json model { { "architecture", "Linear" } };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // In each case flattening must return its input unchanged: no model object, non-numeric or
    // non-finite max values, malformed config, a non-container architecture, or a document that is
    // not an object.
    const std::pair<const char*, nlohmann::json> cases[] = {
        { "no model members", containerWith ({ { { "max_value", 0.5 } }, { { "max_value", 0.1 } } }) },
        { "string max values", containerWith ({ { { "max_value", "0.5" }, { "model", model } } }) },
        { "model not an object", containerWith ({ { { "max_value", 0.5 }, { "model", "x" } } }) },
        { "only NaN and infinity", containerWith ({ { { "max_value", nan }, { "model", model } }, { { "max_value", inf }, { "model", model } } }) },
        { "empty submodels", containerWith (nlohmann::json::array()) },
        { "submodels not an array", containerWith (nlohmann::json::object()) },
        { "config not an object", { { "architecture", "SlimmableContainer" }, { "config", 3 } } },
        { "no config", { { "architecture", "SlimmableContainer" } } },
        { "a WaveNet", nlohmann::json::parse (profileText (3)) },
        { "architecture not a string", { { "architecture", 5 }, { "config", { { "submodels", { { { "max_value", 0 }, { "model", model } } } } } } } },
        { "an array", nlohmann::json::array ({ 1, 2 }) },
        { "null", nullptr },
    };

    for (const auto& [name, document] : cases)
    {
        SCOPED_TRACE (name);
        nlohmann::json flat;
        ASSERT_NO_THROW (flat = flattenSlimmableContainer (document));
        // Comparing dump text keeps the NaN case from failing, since NaN never compares equal to
        // itself.
        EXPECT_EQ (flat.dump(), document.dump());
    }
}

TEST (ModelBuildingFlatten, AContainerOfProfilesBuildsItsSmallestMember)
{
    ensureRegistered();

    // The container holds profile 16 twice; the copy with max_value 0.5 wins and has no
    // sample_rate of its own, so it takes the container's 48000.
    auto scum = nlohmann::json::parse (profileText (16));
    auto small = scum;
    small.erase ("sample_rate"); // taken from the container

    const nlohmann::json container {
        { "version", "0.7.0" }, { "architecture", "SlimmableContainer" }, { "sample_rate", 48000.0 },
        { "weights", nlohmann::json::array() },
        { "config", { { "submodels", { { { "max_value", 1.0 }, { "model", scum } }, { { "max_value", 0.5 }, { "model", small } } } } } },
    };

    // Built at 44.1 kHz with 256-sample blocks, so the flattened model also goes through
    // resampling.
    auto model = buildFromText (container.dump(), 44100.0, 256);
    ASSERT_NE (model, nullptr);
    EXPECT_GT (nam::wavenet::a2_fast::a2FastChannelCount (*model->model), 0);
    EXPECT_TRUE (runsFinite (*model, 256));
}

TEST (ModelBuildingRegistry, RegistrationIsCompleteAndIdempotent)
{
    ensureRegistered();
    auto& registry = nam::configParserRegistry();

    // Each of these six architecture names must have a registered parser.
    const char* const names[] = { "Linear", "ConvNet", "LSTM", "WaveNet", "SlimmableWavenet", "SlimmableContainer" };
    for (const auto* name : names)
        EXPECT_TRUE (registry.has (name)) << name;

    using Parser = std::unique_ptr<nam::ModelConfig> (*) (const nlohmann::json&, double);
    const auto waveNet = registry.find ("WaveNet");
    ASSERT_TRUE (waveNet);
    // The registry entry is held as a callable object; target<Parser> yields the stored pointer
    // only if a plain function of exactly that type was stored, so the WaveNet entry must be the
    // fast parser.
    ASSERT_NE (waveNet.target<Parser>(), nullptr);
    EXPECT_EQ (*waveNet.target<Parser>(), &nam::wavenet::a2_fast::parseWaveNetConfig);

    // Registering again must return true and leave the list of names unchanged.
    const auto before = registry.names();
    EXPECT_NO_THROW (EXPECT_TRUE (TolmeravinAudioProcessor::registerModelArchitectures()));
    EXPECT_NO_THROW (TolmeravinAudioProcessor::registerModelArchitectures());
    EXPECT_EQ (registry.names(), before);

    // A name that is taken keeps its parser.
    bool called = false;
    // A parser registered under a name that is already taken must neither replace the existing one
    // nor ever be invoked.
    EXPECT_NO_THROW (registerConfigParserIfAbsent ("WaveNet", [&called] (const nlohmann::json&, double) {
        called = true;
        return std::unique_ptr<nam::ModelConfig>();
    }));
    EXPECT_EQ (*registry.find ("WaveNet").target<Parser>(), &nam::wavenet::a2_fast::parseWaveNetConfig);
    EXPECT_FALSE (called);
}
