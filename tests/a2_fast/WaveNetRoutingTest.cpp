// Where parseWaveNetConfig sends a configuration: the fast model (3 or 8
// channels), the library's general reader, the slimmable parser, or an error.

#include "A2TestSupport.h"

#include "nam/slimmable.h"
#include "nam/wavenet.h"

#include <functional>
#include <string>

namespace
{
using nlohmann::json;
using nam::wavenet::a2_fast::a2FastChannelCount;
using nam::wavenet::a2_fast::matchesA2Shape;
using nam::wavenet::a2_fast::parseWaveNetConfig;

// Each case states which outcome routing must reach. typeError302 and typeError306 are
// nlohmann::json type_error ids: 302 is thrown when a value is read as a type it does not hold,
// and 306 when value() is called on something that is not an object.
enum class Route
{
    fast3,
    fast8,
    general,
    slimmable,
    typeError302,
    typeError306,
    runtimeError,
};

// A case starts from makeA2Config (channels), lets edit change the configuration and its first
// layer in place, then states the expected route.
struct RoutingCase
{
    const char* name;
    int channels; // of the A2 configuration the case starts from
    std::function<void (json& config, json& layer)> edit;
    Route expected;
    // Only read for Route::runtimeError, where the thrown message must equal this text exactly.
    const char* errorText = ""; // for Route::runtimeError
};

// Returns a reference into config, so edits made through it change the configuration itself.
json& layerOf (json& config) { return config["layers"][0]; }

// Replaces the member with a 23-entry array, one entry per layer, the same length as the A2
// kernel_sizes and dilations tables.
void setAll23 (json& layer, const char* key, const json& value)
{
    layer[key] = json::array();
    for (int i = 0; i < 23; ++i)
        layer[key].push_back (value);
}

const std::vector<RoutingCase>& routingCases()
{
    // Built once and grouped by the part of the configuration edited. The cases pin down how
    // numbers are read. A scalar count may be a float or a bool and is truncated: 3.0 and 3.9 give
    // 3, and true gives 1. A value outside the int range, such as 2^32 + 3, never matches, because
    // wrapping would give 3. Table entries are stricter: a kernel size written 6.0 already leaves
    // the fast path. The accepted slope window lies between 0.01000005 (accepted) and 0.0100001
    // (rejected).
    static const std::vector<RoutingCase> cases {
        { "A2 with 3 channels", 3, [] (json&, json&) {}, Route::fast3 },
        { "A2 with 8 channels", 8, [] (json&, json&) {}, Route::fast8 },
        { "optional members absent", 3, [] (json& c, json& l) { c.erase ("head"); c.erase ("in_channels"); l.erase ("gating_mode"); l.erase ("gated"); l.erase ("head1x1"); }, Route::fast3 },

        // Channels and bottleneck.
        { "channels 16", 3, [] (json&, json& l) { l["channels"] = 16; l["bottleneck"] = 16; }, Route::general },
        { "channels 3 bottleneck 8", 3, [] (json&, json& l) { l["bottleneck"] = 8; }, Route::general },
        { "bottleneck absent", 3, [] (json&, json& l) { l.erase ("bottleneck"); }, Route::general },
        { "channels 3.0 (read as int)", 3, [] (json&, json& l) { l["channels"] = 3.0; }, Route::fast3 },
        { "channels 3.9 (truncated)", 3, [] (json&, json& l) { l["channels"] = 3.9; }, Route::fast3 },
        // Numbers outside the int range are not truncated or wrapped into it.
        { "channels and bottleneck 2^32 + 3", 3, [] (json&, json& l) { l["channels"] = 4294967299LL; l["bottleneck"] = 4294967299LL; }, Route::general },
        { "channels and bottleneck 2^64 - 5 (unsigned)", 3, [] (json&, json& l) { l["channels"] = 18446744073709551611ULL; l["bottleneck"] = 18446744073709551611ULL; }, Route::general },
        { "channels 1e10", 3, [] (json&, json& l) { l["channels"] = 1e10; }, Route::general },
        { "channels and bottleneck 2^32 + 3.0", 3, [] (json&, json& l) { l["channels"] = 4294967299.0; l["bottleneck"] = 4294967299.0; }, Route::general },
        { "in_channels -1e300", 3, [] (json& c, json&) { c["in_channels"] = -1e300; }, Route::general },
        { "head kernel_size 1e10", 3, [] (json&, json& l) { l["head"]["kernel_size"] = 1e10; }, Route::general },
        { "layer1x1 groups 4294967297", 3, [] (json&, json& l) { l["layer1x1"]["groups"] = 4294967297LL; }, Route::general },

        // The configuration object.
        { "two layer arrays", 3, [] (json& c, json& l) { c["layers"].push_back (l); }, Route::general },
        { "top-level head object", 3, [] (json& c, json&) { c["head"] = json::object(); }, Route::general },
        { "condition_dsp present", 3, [] (json& c, json&) { c["condition_dsp"] = json::object(); }, Route::general },
        { "head_scale absent", 3, [] (json& c, json&) { c.erase ("head_scale"); }, Route::general },
        { "head_scale true", 3, [] (json& c, json&) { c["head_scale"] = true; }, Route::general },
        { "head_scale 0", 3, [] (json& c, json&) { c["head_scale"] = 0; }, Route::fast3 },
        { "in_channels 2", 3, [] (json& c, json&) { c["in_channels"] = 2; }, Route::general },
        { "in_channels \"1\"", 3, [] (json& c, json&) { c["in_channels"] = "1"; }, Route::typeError302 },
        { "layers [null]", 3, [] (json& c, json&) { c["layers"] = json::array ({ nullptr }); }, Route::typeError306 },
        { "layers [42]", 3, [] (json& c, json&) { c["layers"] = json::array ({ 42 }); }, Route::typeError306 },
        { "in_channels true (reads 1)", 3, [] (json& c, json&) { c["in_channels"] = true; }, Route::fast3 },
        { "input_size null", 3, [] (json&, json& l) { l["input_size"] = nullptr; }, Route::typeError302 },
        { "channels [3]", 3, [] (json&, json& l) { l["channels"] = json::array ({ 3 }); }, Route::typeError302 },
        { "bottleneck object", 3, [] (json&, json& l) { l["bottleneck"] = json::object(); }, Route::typeError302 },
        { "negative_slope \"0.01\"", 3, [] (json&, json& l) { l["activation"][9]["negative_slope"] = "0.01"; }, Route::typeError302 },
        { "negative_slope true (reads 1)", 3, [] (json&, json& l) { l["activation"][9]["negative_slope"] = true; }, Route::general },
        { "layer1x1 groups \"1\"", 3, [] (json&, json& l) { l["layer1x1"]["groups"] = "1"; }, Route::typeError302 },
        { "head kernel_size 16.0 (read as int)", 3, [] (json&, json& l) { l["head"]["kernel_size"] = 16.0; }, Route::fast3 },
        { "head kernel_size \"16\"", 3, [] (json&, json& l) { l["head"]["kernel_size"] = "16"; }, Route::typeError302 },
        { "FiLM active \"yes\"", 3, [] (json&, json& l) { l["conv_pre_film"] = { { "active", "yes" } }; }, Route::typeError302 },

        // Kernel sizes, dilations, activations.
        { "kernel size written 6.0", 3, [] (json&, json& l) { l["kernel_sizes"][3] = 6.0; }, Route::general },
        { "kernel sizes 22 entries", 3, [] (json&, json& l) { l["kernel_sizes"].erase (22); }, Route::general },
        { "dilation 240", 3, [] (json&, json& l) { l["dilations"][22] = 240; }, Route::general },
        // Table entries outside the int range never match, whatever their JSON type.
        { "dilation 2^32 + 1", 3, [] (json&, json& l) { l["dilations"][0] = 4294967297LL; }, Route::general },
        { "dilation 2^32 + 239 (unsigned)", 3, [] (json&, json& l) { l["dilations"][6] = 4294967535ULL; }, Route::general },
        { "dilation -2^32 + 13", 3, [] (json&, json& l) { l["dilations"][15] = -4294967283LL; }, Route::general },
        { "kernel size 2^32 + 6", 3, [] (json&, json& l) { l["kernel_sizes"][3] = 4294967302LL; }, Route::general },
        { "kernel size 2^64 - 2^32 + 15 (unsigned)", 3, [] (json&, json& l) { l["kernel_sizes"][14] = 18446744069414584335ULL; }, Route::general },
        { "slope 0.01000005", 3, [] (json&, json& l) { l["activation"][5]["negative_slope"] = 0.01000005; }, Route::fast3 },
        { "slope 0.0099999", 3, [] (json&, json& l) { l["activation"][5]["negative_slope"] = 0.0099999; }, Route::fast3 },
        { "slope 0.0100001", 3, [] (json&, json& l) { l["activation"][5]["negative_slope"] = 0.0100001; }, Route::general },
        { "slope 0.0101", 3, [] (json&, json& l) { l["activation"][5]["negative_slope"] = 0.0101; }, Route::general },
        { "slope absent", 3, [] (json&, json& l) { l["activation"][5].erase ("negative_slope"); }, Route::general },
        { "type leakyrelu", 3, [] (json&, json& l) { l["activation"][0]["type"] = "leakyrelu"; }, Route::general },
        { "activation entry a string", 3, [] (json&, json& l) { l["activation"][0] = "LeakyReLU"; }, Route::general },
        { "activation type 7", 3, [] (json&, json& l) { l["activation"][0]["type"] = 7; }, Route::typeError302 },

        // Gating and secondary activation.
        { "gating_mode 22 entries", 3, [] (json&, json& l) { l["gating_mode"].erase (0); }, Route::general },
        { "gating_mode None", 3, [] (json&, json& l) { l["gating_mode"][7] = "None"; }, Route::general },
        { "gating_mode null", 3, [] (json&, json& l) { l["gating_mode"] = nullptr; }, Route::fast3 },
        { "gated 1", 3, [] (json&, json& l) { l["gated"] = 1; }, Route::fast3 },
        { "gated true", 3, [] (json&, json& l) { l["gated"] = true; }, Route::general },
        { "secondary_activation 23 nulls", 3, [] (json&, json& l) { setAll23 (l, "secondary_activation", nullptr); }, Route::fast3 },
        { "secondary_activation Sigmoid", 3, [] (json&, json& l) { setAll23 (l, "secondary_activation", "Sigmoid"); }, Route::general },

        // 1x1 blocks.
        { "head1x1 true", 3, [] (json&, json& l) { l["head1x1"] = true; }, Route::fast3 },
        { "head1x1 active", 3, [] (json&, json& l) { l["head1x1"] = { { "active", true } }; }, Route::general },
        { "head1x1 active 1", 3, [] (json&, json& l) { l["head1x1"] = { { "active", 1 } }; }, Route::typeError302 },
        { "layer1x1 absent", 3, [] (json&, json& l) { l.erase ("layer1x1"); }, Route::general },
        { "layer1x1 without active", 3, [] (json&, json& l) { l["layer1x1"] = { { "groups", 1 } }; }, Route::general },
        { "layer1x1 without groups", 3, [] (json&, json& l) { l["layer1x1"] = { { "active", true } }; }, Route::fast3 },
        { "layer1x1 groups 3", 3, [] (json&, json& l) { l["layer1x1"]["groups"] = 3; }, Route::general },

        // The layer head.
        { "head without head_dilation", 3, [] (json&, json& l) { l["head"].erase ("head_dilation"); }, Route::fast3 },
        { "head without bias", 3, [] (json&, json& l) { l["head"].erase ("bias"); }, Route::general },
        { "head kernel 15", 3, [] (json&, json& l) { l["head"]["kernel_size"] = 15; }, Route::general },
        { "head bias 1", 3, [] (json&, json& l) { l["head"]["bias"] = 1; }, Route::typeError302 },

        // FiLM blocks.
        { "FiLM inactive object", 3, [] (json&, json& l) { l["conv_pre_film"] = { { "active", false }, { "groups", 1 }, { "shift", true } }; }, Route::fast3 },
        { "FiLM empty object", 3, [] (json&, json& l) { l["head1x1_post_film"] = json::object(); }, Route::fast3 },
        { "FiLM false", 3, [] (json&, json& l) { l["layer1x1_post_film"] = false; }, Route::fast3 },
        { "FiLM active", 3, [] (json&, json& l) { l["activation_post_film"] = { { "active", true } }; }, Route::general },
        { "FiLM true", 3, [] (json&, json& l) { l["input_mixin_pre_film"] = true; }, Route::general },
        { "FiLM 0", 3, [] (json&, json& l) { l["conv_post_film"] = 0; }, Route::general },

        // Groups and the order of the checks: a malformed member after the first
        // unmet condition is never read.
        { "groups_input 2", 3, [] (json&, json& l) { l["groups_input"] = 2; }, Route::general },
        { "groups_input_mixin \"1\"", 3, [] (json&, json& l) { l["groups_input_mixin"] = "1"; }, Route::typeError302 },
        { "bad member after unmet condition", 3, [] (json&, json& l) { l["groups_input"] = 2; l["groups_input_mixin"] = "1"; }, Route::general },

        // Slimmable layer arrays.
        { "slimmable method slice_channels_uniform", 3, [] (json&, json& l) { l["slimmable"] = { { "method", "slice_channels_uniform" } }; }, Route::slimmable },
        { "slimmable method empty", 3, [] (json&, json& l) { l["slimmable"] = { { "method", "" } }; }, Route::general },
        { "slimmable method missing", 3, [] (json&, json& l) { l["slimmable"] = json::object(); }, Route::general },
        { "slimmable null", 3, [] (json&, json& l) { l["slimmable"] = nullptr; }, Route::fast3 },
        { "slimmable unsupported method", 3, [] (json&, json& l) { l["slimmable"] = { { "method", "prune" } }; }, Route::runtimeError,
          "SlimmableWavenet: unsupported slimmable method 'prune'" },
    };
    // Returns the shared static list, so the test loop below does not rebuild it for each run.
    return cases;
}

// Runs the function and returns the id of any json::type_error it throws, or 0 when nothing is
// thrown. Any other exception is not caught and fails the calling test.
template <typename Function>
int typeErrorId (Function&& function)
{
    try
    {
        function();
    }
    catch (const json::type_error& e)
    {
        return e.id;
    }
    return 0;
}

// Checks every routing case against both the shape test and the full parser, so the two cannot
// disagree about which configurations are A2.
TEST (WaveNetRouting, EachConfigurationReachesItsParser)
{
    for (const auto& testCase : routingCases())
    {
        // Labels any failure with the case name, because all cases run inside one test.
        SCOPED_TRACE (testCase.name);

        json config = a2test::makeA2Config (testCase.channels);
        // The edit runs before any parsing, so each branch below sees the edited configuration.
        testCase.edit (config, layerOf (config));

        switch (testCase.expected)
        {
            case Route::fast3:
            case Route::fast8:
            {
                const int expectedChannels = testCase.expected == Route::fast3 ? 3 : 8;
                int channels = -1;
                // For a fast route the shape test must succeed and report the channel count
                // through its pointer argument.
                EXPECT_TRUE (matchesA2Shape (config, &channels));
                EXPECT_EQ (channels, expectedChannels);

                auto parsed = parseWaveNetConfig (config, 48000.0);
                ASSERT_NE (parsed, nullptr);
                EXPECT_EQ (a2FastChannelCount (*parsed), expectedChannels);

                // Seed 1 with the default weight count from a2ref::weightCount, so the weight
                // vector has the size the fast model expects for this channel count.
                auto model = parsed->create (a2test::randomWeights (expectedChannels, 1), 48000.0);
                ASSERT_NE (model, nullptr);
                EXPECT_EQ (a2FastChannelCount (*model), expectedChannels);
                break;
            }

            case Route::general:
            {
                int channels = -1;
                EXPECT_FALSE (matchesA2Shape (config, &channels));
                // The -1 written beforehand shows whether a rejecting shape test left the output
                // untouched.
                EXPECT_EQ (channels, -1) << "a failed test must not write the channel count";

                // The general reader either reads it or rejects it with an error of
                // its own (a shape it does not support either, such as an unknown
                // activation name).
                EXPECT_THROW (nam::wavenet::a2_fast::create_a2_fast_config (config, 48000.0), std::runtime_error);
                // The general reader may accept the configuration or throw its own error. Either
                // is fine, as long as the error does not come from the A2 path, which the missing
                // "A2" in the message shows.
                try
                {
                    auto parsed = parseWaveNetConfig (config, 48000.0);
                    // The dynamic_cast succeeds only if the result is the library's general
                    // WaveNetConfig and not the fast config.
                    EXPECT_NE (dynamic_cast<nam::wavenet::WaveNetConfig*> (parsed.get()), nullptr);
                }
                catch (const std::exception& e)
                {
                    EXPECT_EQ (std::string (e.what()).find ("A2"), std::string::npos) << e.what();
                }
                break;
            }

            case Route::slimmable:
            {
                auto parsed = parseWaveNetConfig (config, 48000.0);
                // A recognised slimmable method bypasses both the fast model and the general
                // reader.
                EXPECT_NE (dynamic_cast<nam::slimmable_wavenet::SlimmableWavenetConfig*> (parsed.get()), nullptr);
                break;
            }

            case Route::typeError302:
            case Route::typeError306:
            {
                const int expectedId = testCase.expected == Route::typeError302 ? 302 : 306;
                int channels = -1;
                // A malformed member makes the shape test throw instead of returning false. The
                // full parser must throw the same error id, and neither may write the channel
                // count.
                EXPECT_EQ (typeErrorId ([&] { matchesA2Shape (config, &channels); }), expectedId);
                EXPECT_EQ (typeErrorId ([&] { parseWaveNetConfig (config, 48000.0); }), expectedId);
                EXPECT_EQ (channels, -1);
                break;
            }

            case Route::runtimeError:
            {
                try
                {
                    parseWaveNetConfig (config, 48000.0);
                    // Reached only when parsing does not throw, which this route counts as a
                    // failure.
                    ADD_FAILURE() << "no exception";
                }
                catch (const std::runtime_error& e)
                {
                    // The message is compared exactly, so it must name the unsupported method.
                    EXPECT_STREQ (e.what(), testCase.errorText);
                }
                break;
            }
        }
    }
}

// A null pointer is allowed when the caller does not need the count. Inputs that are not objects,
// such as an empty array or a null json, give false instead of throwing, unlike a layers array
// holding null, which throws error 306.
TEST (WaveNetRouting, ShapeTestAcceptsANullChannelPointer)
{
    EXPECT_TRUE (matchesA2Shape (a2test::makeA2Config (8), nullptr));
    EXPECT_FALSE (matchesA2Shape (json::array(), nullptr));
    EXPECT_FALSE (matchesA2Shape (json(), nullptr));
}

TEST (WaveNetRouting, CreateA2FastConfigRefusesOtherShapes)
{
    json config = a2test::makeA2Config (3);
    layerOf (config)["gated"] = true;
    try
    {
        nam::wavenet::a2_fast::create_a2_fast_config (config, 48000.0);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        // The refusal is a std::runtime_error with this fixed text. The general-route cases rely
        // on that exception type when they call create_a2_fast_config with other shapes.
        EXPECT_STREQ (e.what(), "create_a2_fast_config: config does not match A2 shape");
    }
}

TEST (WaveNetRouting, RegistryMapsWaveNetToTheA2Parser)
{
    using Parser = std::unique_ptr<nam::ModelConfig> (*) (const json&, double);
    // Looks up the parser stored for the "WaveNet" key. ASSERT_TRUE then checks that something is
    // stored there.
    const auto parser = nam::configParserRegistry().find ("WaveNet");
    ASSERT_TRUE (parser);
    // target<Parser>() gives a non-null pointer only when the stored callable is exactly a plain
    // function pointer of this type, so a wrapping lambda would fail the next assertion.
    const auto* target = parser.target<Parser>();
    ASSERT_NE (target, nullptr);
    EXPECT_EQ (*target, &parseWaveNetConfig);
}

TEST (WaveNetRouting, ShapeHelpers)
{
    using namespace nam::wavenet::a2_fast;

    // Each member covers one JSON form a block can take, with "absent" as a key that is not
    // present.
    const json layer = { { "nullBlock", nullptr }, { "off", false }, { "on", true }, { "empty", json::object() },
                         { "inactive", { { "active", false } } }, { "active", { { "active", true } } },
                         { "number", 0 }, { "text", "off" }, { "list", json::array() } };
    // A block counts as inactive when it is absent, null, false, an empty object or an object
    // whose active is false. true, an active object and any number, string or array count as
    // active.
    EXPECT_TRUE (isInactiveBlock (layer, "absent"));
    EXPECT_TRUE (isInactiveBlock (layer, "nullBlock"));
    EXPECT_TRUE (isInactiveBlock (layer, "off"));
    EXPECT_FALSE (isInactiveBlock (layer, "on"));
    EXPECT_TRUE (isInactiveBlock (layer, "empty"));
    EXPECT_TRUE (isInactiveBlock (layer, "inactive"));
    EXPECT_FALSE (isInactiveBlock (layer, "active"));
    EXPECT_FALSE (isInactiveBlock (layer, "number"));
    EXPECT_FALSE (isInactiveBlock (layer, "text"));
    EXPECT_FALSE (isInactiveBlock (layer, "list"));

    // An empty array passes, but a value that is not an array fails, even a null one.
    EXPECT_TRUE (allEntriesNull (json::array()));
    EXPECT_TRUE (allEntriesNull (json::array ({ nullptr, nullptr })));
    EXPECT_FALSE (allEntriesNull (json::array ({ nullptr, 0 })));
    EXPECT_FALSE (allEntriesNull (json()));

    // The match is case-sensitive, so "None" fails, and a bare "none" string fails because it is
    // not an array.
    EXPECT_TRUE (allEntriesNone (json::array()));
    EXPECT_TRUE (allEntriesNone (json::array ({ "none", "none" })));
    EXPECT_FALSE (allEntriesNone (json::array ({ "none", "None" })));
    EXPECT_FALSE (allEntriesNone (json::array ({ "none", nullptr })));
    EXPECT_FALSE (allEntriesNone (json ("none")));

    // A NaN on either side gives false, so a NaN slope is never treated as the A2 slope.
    EXPECT_TRUE (nearlyEqual (0.01f, kA2LeakySlope));
    EXPECT_TRUE (nearlyEqual (0.01000005f, kA2LeakySlope));
    EXPECT_FALSE (nearlyEqual (0.0100001f, kA2LeakySlope));
    EXPECT_FALSE (nearlyEqual (std::numeric_limits<float>::quiet_NaN(), kA2LeakySlope));
    EXPECT_FALSE (nearlyEqual (kA2LeakySlope, std::numeric_limits<float>::quiet_NaN()));
}
} // namespace
