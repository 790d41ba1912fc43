// get_dsp: versions, metadata, the prewarm option, broken documents; and the
// registry of architecture parsers.

#include "NamTestSupport.h"

#include "nam/architectures.h"
#include "nam/slimmable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace
{
using namtest::document;

// Exercises the model loader get_dsp and the process-wide registry of architecture parsers that it
// dispatches through. Most tests start from a small valid Linear document. They either load it as
// is, vary its version, metadata or prewarm flag, or damage one field at a time and compare the
// thrown runtime_error text word for word. The broken cases live in a table that a parameterised
// suite turns into one named test each. Registry tests use names prefixed NamCoreTest so they stay
// apart from the library's own architectures, and one registration runs during static
// initialisation.
nlohmann::json linearDocument (const std::string& version = "0.7.0")
{
    // Receptive field 2 with bias takes two taps plus the bias, three weights in all; the
    // TooFewWeights and TooManyWeights rows depend on that count being 3.
    return document ("Linear", { { "receptive_field", 2 }, { "bias", true } }, { 0.5f, 1.0f, 0.25f }, version);
}

TEST (GetDsp, VersionsFrom050To070LoadAndOnly05WarnOnce)
{
    // Covers both ends of the supported range and patch numbers above zero; only the 0.5 series
    // may write to stderr.
    for (const char* version : { "0.5.0", "0.5.7", "0.6.0", "0.6.12", "0.7.0" })
    {
        ::testing::internal::CaptureStderr();
        EXPECT_NE (nam::get_dsp (linearDocument (version), false), nullptr) << version;
        const auto err = ::testing::internal::GetCapturedStderr();
        // rfind from position 0 is a prefix test, so it matches only versions starting with
        // "0.5.".
        if (std::string (version).rfind ("0.5.", 0) == 0)
        {
            EXPECT_NE (err.find ("partly supported"), std::string::npos) << version;
            // One newline means a single warning line per load; a repeated or extra message would
            // raise the count.
            EXPECT_EQ (std::count (err.begin(), err.end(), '\n'), 1) << err;
        }
        else
        {
            // Later versions must leave stderr completely empty.
            EXPECT_EQ (err, "") << version;
        }
    }
}

TEST (GetDsp, CopiesMetadataLevelsWhenPresent)
{
    auto doc = linearDocument();
    auto plain = nam::get_dsp (doc, false);
    EXPECT_FALSE (plain->HasLoudness());
    EXPECT_FALSE (plain->HasInputLevel());
    EXPECT_FALSE (plain->HasOutputLevel());
    // With no metadata block all three levels report absent, and the sample_rate of 48000 written
    // by the shared document helper comes back unchanged.
    EXPECT_EQ (plain->GetExpectedSampleRate(), 48000.0);

    // Metadata values are taken only when they are numbers: the integer 12 is accepted and read
    // back as 12.0, while the text given for output_level_dbu leaves that level absent.
    doc["metadata"] = { { "loudness", -18.5 }, { "input_level_dbu", 12 }, { "output_level_dbu", "loud" } };
    auto model = nam::get_dsp (doc, false);
    EXPECT_TRUE (model->HasLoudness());
    EXPECT_EQ (model->GetLoudness(), -18.5);
    EXPECT_TRUE (model->HasInputLevel());
    EXPECT_EQ (model->GetInputLevel(), 12.0);
    EXPECT_FALSE (model->HasOutputLevel()); // not a number: ignored

    // A missing and a negative sample_rate both yield -1, so callers see one value for an unknown
    // rate.
    doc.erase ("sample_rate");
    EXPECT_EQ (nam::get_dsp (doc, false)->GetExpectedSampleRate(), -1.0);
    doc["sample_rate"] = -44100;
    EXPECT_EQ (nam::get_dsp (doc, false)->GetExpectedSampleRate(), -1.0);
}

TEST (GetDsp, PrewarmOptionSetsTheFlagAndRestoresTheThreadDefault)
{
    // Every later check assumes the default starts out true, so ASSERT stops the test at once if
    // it does not.
    ASSERT_TRUE (nam::DSP::GetDefaultPrewarmOnReset());
    EXPECT_FALSE (nam::get_dsp (linearDocument(), false)->GetPrewarmOnReset());
    EXPECT_TRUE (nam::get_dsp (linearDocument(), true)->GetPrewarmOnReset());
    // Calling without the second argument gives a model with prewarm on, the same as passing true.
    EXPECT_TRUE (nam::get_dsp (linearDocument())->GetPrewarmOnReset());
    // After loads with false and with true the default queried from DSP still reads true, so the
    // argument affects only the model being built.
    EXPECT_TRUE (nam::DSP::GetDefaultPrewarmOnReset());

    // Also when the build fails.
    EXPECT_THROW (nam::get_dsp (document ("Linear", nlohmann::json::object(), {}), false), std::runtime_error);
    // The empty Linear config makes the build throw; the default must still read true afterwards,
    // so the error path must leave it as it was too.
    EXPECT_TRUE (nam::DSP::GetDefaultPrewarmOnReset());
}

// One row of the broken-document table: name becomes the test name, document is passed to get_dsp
// and expected is the exact what() text.
struct BrokenDocument
{
    const char* name;
    nlohmann::json document;
    const char* expected;
};

// Takes the document by value, so the shared good document is copied and stays intact for the
// other rows.
nlohmann::json with (nlohmann::json d, const char* key, nlohmann::json value)
{
    d[key] = std::move (value);
    return d;
}

// Same copy rule as with: erasing the key from the copy leaves the caller's document unchanged.
nlohmann::json without (nlohmann::json d, const char* key)
{
    d.erase (key);
    return d;
}

std::vector<BrokenDocument> brokenDocuments()
{
    // The good document is the base that with and without vary one field at a time; the ConvNet
    // and LSTM rows build their own documents instead.
    const auto good = linearDocument();
    auto nanWeight = good;
    // A NaN stored in the JSON must be caught as a non-finite weight, and the message reports its
    // index, 1.
    nanWeight["weights"][1] = std::numeric_limits<double>::quiet_NaN();
    auto hugeWeight = good;
    // 1e39 is finite as a double but above the largest float (about 3.4e38), and the expected
    // message still calls it not finite.
    hugeWeight["weights"][2] = 1e39;
    auto boolWeight = good;
    // A boolean in the weights array is reported the same way as a non-finite number, at index 0.
    boolWeight["weights"][0] = true;

    // Rows are grouped by the stage that rejects them: document shape, version, architecture name,
    // config, weights array, then the architecture parsers' own checks. Version texts that are not
    // three plain dot-separated numbers are quoted and carry no range (TwoPartVersion,
    // SuffixedVersion, SignedVersion); well-formed versions outside the range, the patch release
    // 0.7.1 included, list it. The size rows (dilations of 65536, hidden size 1 << 20 = 1048576)
    // give no weights, so they must be refused from the config alone.
    return {
        { "NotAnObject", nlohmann::json::array ({ 1, 2 }), "get_dsp: model document is not a JSON object" },
        { "NullDocument", nullptr, "get_dsp: model document is not a JSON object" },
        { "NoVersion", without (good, "version"), "get_dsp: model document has no \"version\" text" },
        { "NumericVersion", with (good, "version", 0.6), "get_dsp: model document has no \"version\" text" },
        { "TooOld", with (good, "version", "0.4.9"), "get_dsp: unsupported model version 0.4.9 (supported: 0.5.0 to 0.7.0)" },
        { "TooNewPatch", with (good, "version", "0.7.1"), "get_dsp: unsupported model version 0.7.1 (supported: 0.5.0 to 0.7.0)" },
        { "TooNewMajor", with (good, "version", "1.0.0"), "get_dsp: unsupported model version 1.0.0 (supported: 0.5.0 to 0.7.0)" },
        { "TwoPartVersion", with (good, "version", "0.6"), "get_dsp: unsupported model version '0.6'" },
        { "SuffixedVersion", with (good, "version", "0.6.0-beta"), "get_dsp: unsupported model version '0.6.0-beta'" },
        { "SignedVersion", with (good, "version", "0.+6.0"), "get_dsp: unsupported model version '0.+6.0'" },
        { "NoArchitecture", without (good, "architecture"), "get_dsp: model document has no \"architecture\" name" },
        { "UnknownArchitecture", with (good, "architecture", "Transformer"), "get_dsp: no parser registered for architecture 'Transformer'" },
        { "NoConfig", without (good, "config"), "get_dsp: model document has no \"config\"" },
        { "ArrayConfig", with (good, "config", { 1, 2 }), "get_dsp: \"config\" is not a JSON object" },
        { "TextConfig", with (good, "config", "receptive_field=2"), "get_dsp: \"config\" is not a JSON object" },
        { "NoWeights", without (good, "weights"), "get_dsp: model document has no \"weights\" array" },
        { "WeightsObject", with (good, "weights", { { "a", 1 } }), "get_dsp: model document has no \"weights\" array" },
        { "NaNWeight", nanWeight, "get_dsp: weight 1 is not a finite number" },
        { "OverflowingWeight", hugeWeight, "get_dsp: weight 2 is not a finite number" },
        { "BooleanWeight", boolWeight, "get_dsp: weight 0 is not a finite number" },
        { "TooFewWeights", with (good, "weights", { 1.0, 2.0 }), "Linear: expected 3 weights, got 2" },
        { "TooManyWeights", with (good, "weights", { 1.0, 2.0, 3.0, 4.0 }), "Linear: expected 3 weights, got 4" },
        { "LinearNoField", with (good, "config", { { "bias", true } }), "Linear: missing \"receptive_field\"" },
        { "LinearZeroField", with (good, "config", { { "receptive_field", 0 } }), "Linear: \"receptive_field\" must be at least 1, got 0" },
        { "LinearBiasText", with (good, "config", { { "receptive_field", 2 }, { "bias", "yes" } }), "Linear: \"bias\" is not a boolean" },
        { "ConvNetNoDilations", document ("ConvNet", { { "channels", 2 }, { "activation", "Tanh" } }, {}), "ConvNet: \"dilations\" must be a non-empty array" },
        { "ConvNetActivation", document ("ConvNet", { { "channels", 2 }, { "dilations", { 1 } }, { "activation", "Gelu" } }, {}),
          "ConvNet: Activation: unknown activation 'Gelu'" },
        { "ConvNetWeights", document ("ConvNet", { { "channels", 2 }, { "dilations", { 1 } }, { "activation", "Tanh" } }, { 1.0f }),
          "ConvNet: expected 9 weights, got 1" },
        { "ConvNetBadVariance",
          document ("ConvNet", { { "channels", 1 }, { "dilations", { 1 } }, { "activation", "Tanh" }, { "batchnorm", true } },
                    { 1.0f, 1.0f, 0.0f, -1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f }),
          "ConvNet: batch norm variance plus epsilon is not positive" },
        { "ConvNetHugeHistory",
          document ("ConvNet", { { "channels", 1024 }, { "dilations", { 1, 65536, 65536 } }, { "activation", "Tanh" }, { "kernel_size", 2 } }, {}),
          "ConvNet: receptive field is too large" },
        { "LstmInputSize", document ("LSTM", { { "num_layers", 1 }, { "input_size", 2 }, { "hidden_size", 2 } }, {}),
          "LSTM: \"input_size\" must be 1, got 2" },
        { "LstmHugeHidden", document ("LSTM", { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", 1 << 20 } }, {}),
          "LSTM: \"hidden_size\" or \"num_layers\" is too large" },
        { "LstmHiddenFloat", document ("LSTM", { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", 2.5 } }, {}),
          "LSTM: \"hidden_size\" is not an integer" },
    };
}

// The fixture adds nothing; it only binds BrokenDocument as the parameter type.
class GetDspBrokenDocuments : public ::testing::TestWithParam<BrokenDocument>
{
};

TEST_P (GetDspBrokenDocuments, GiveTheirClearException)
{
    try
    {
        // Prewarm off; every row must throw before a model is returned, and FAIL ends the test if
        // nothing is thrown.
        nam::get_dsp (GetParam().document, false);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        // Only std::runtime_error is caught, so any other exception type escapes and gtest reports
        // it as an error; the text must match exactly.
        EXPECT_STREQ (e.what(), GetParam().expected);
    }
}

// Each row's name becomes the test name, so names must stay unique and contain only letters and
// digits.
INSTANTIATE_TEST_SUITE_P (Table, GetDspBrokenDocuments, ::testing::ValuesIn (brokenDocuments()),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// The parsers check the config type themselves, so a direct call that bypasses get_dsp still gets
// a message prefixed with the architecture name.
TEST (GetDsp, ParsersRefuseANonObjectConfigWhenCalledDirectly)
{
    const nlohmann::json notObject = nlohmann::json::array();
    const std::pair<nam::ConfigParserFunction, const char*> parsers[] = {
        { nam::parseLinearConfig, "Linear: \"config\" is not a JSON object" },
        { nam::parseConvNetConfig, "ConvNet: \"config\" is not a JSON object" },
        { nam::parseLstmConfig, "LSTM: \"config\" is not a JSON object" },
        { nam::parseSlimmableContainerConfig, "SlimmableContainer: \"config\" is not a JSON object" },
    };
    for (const auto& [parser, text] : parsers)
    {
        try
        {
            parser (notObject, 48000.0);
            // ADD_FAILURE, unlike FAIL, lets the loop go on to the remaining parsers.
            ADD_FAILURE() << text;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), text);
        }
    }
}

// --- Registry ---------------------------------------------------------------

// Registers during static initialisation of this file, before main(): the
// registry must already be usable then.
const bool registeredStatically = []
{
    // The lambda runs during dynamic initialisation of this file's globals, so
    // configParserRegistry must return a working registry before main, whatever order the other
    // files' globals are set up in.
    nam::configParserRegistry().registerConfigParser ("NamCoreTestStatic", nam::parseLinearConfig);
    return true;
}();

TEST (Registry, IsUsableFromStaticInitialisersAndHoldsTheLibrarysArchitectures)
{
    // Reading the flag also shows the initialiser ran.
    EXPECT_TRUE (registeredStatically);
    auto& registry = nam::configParserRegistry();
    // The name registered statically is still present when the tests run, beside the four library
    // architectures.
    EXPECT_TRUE (registry.has ("NamCoreTestStatic"));
    for (const char* name : { "Linear", "ConvNet", "LSTM", "SlimmableContainer" })
        EXPECT_TRUE (registry.has (name)) << name;
    // The engine registers "SlimmableWavenet"; the fast path registers "WaveNet".
    EXPECT_FALSE (registry.has ("SlimmableWavenet"));
    // find returns something testable as bool that is false for an unknown name.
    EXPECT_FALSE (static_cast<bool> (registry.find ("NoSuchArchitecture")));
}

TEST (Registry, DuplicateRegistrationThrowsTheStatedTextAndKeepsTheFirst)
{
    auto& registry = nam::configParserRegistry();
    // Names are process-wide, so the NamCoreTest prefix keeps these entries apart from the
    // library's and from other tests.
    registry.registerConfigParser ("NamCoreTestDuplicate", nam::parseLinearConfig);
    try
    {
        registry.registerConfigParser ("NamCoreTestDuplicate", nam::parseLstmConfig);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        // The failed second call must leave the first parser in place; the next statement checks
        // this by calling it with a Linear config.
        EXPECT_STREQ (e.what(), "Config parser already registered for: NamCoreTestDuplicate");
    }
    // Still the Linear parser: it accepts a Linear configuration.
    EXPECT_NO_THROW (registry.find ("NamCoreTestDuplicate") ({ { "receptive_field", 1 } }, 48000.0));

    // registerOrReplaceConfigParser overwrites without throwing; the LSTM parser then rejects the
    // Linear config, which shows the entry changed.
    registry.registerOrReplaceConfigParser ("NamCoreTestDuplicate", nam::parseLstmConfig);
    EXPECT_THROW (registry.find ("NamCoreTestDuplicate") ({ { "receptive_field", 1 } }, 48000.0), std::runtime_error);
}

TEST (Registry, ConcurrentRegistrationsAndLookupsAllLand)
{
    auto& registry = nam::configParserRegistry();
    std::vector<std::thread> threads;
    // Eight threads each register 50 distinct names while looking up existing ones, 400
    // registrations in all, so a lost insertion or a crash under concurrent access shows up.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back ([&registry, t]
        {
            for (int i = 0; i < 50; ++i)
            {
                // Each name combines thread and iteration, e.g. NamCoreTestThread3_17, so no two
                // calls collide and none throws the duplicate error.
                registry.registerConfigParser ("NamCoreTestThread" + std::to_string (t) + "_" + std::to_string (i), nam::parseLinearConfig);
                (void) registry.has ("Linear");
                (void) registry.find ("LSTM");
            }
        });
    // All threads are joined before checking, so every registration has finished.
    for (auto& thread : threads)
        thread.join();
    // ASSERT stops at the first missing name instead of reporting up to 400 failures.
    for (int t = 0; t < 8; ++t)
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE (registry.has ("NamCoreTestThread" + std::to_string (t) + "_" + std::to_string (i)));
}
} // namespace
