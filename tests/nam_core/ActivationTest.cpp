// Activations: the fast tanh bound, the switch that makes later "Tanh"
// layers use it, and the parsing of names and objects.

#include "NamTestSupport.h"

#include "nam/activations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace
{
namespace act = nam::activations;

// Leaves the process-wide switch off for the other tests.
struct FastTanhGuard
{
    // The switch is process-wide, so this destructor also runs when an assertion returns early,
    // and later-built Tanh layers in other tests never pick up the approximation by accident.
    ~FastTanhGuard() { act::Activation::disable_fast_tanh(); }
};

TEST (FastTanh, StaysWithinItsDocumentedErrorAndIsMonotonicUpToRounding)
{
    // Starts below -1 so the first monotonicity check passes whatever fast_tanh returns at x =
    // -20.
    float previous = -2.0f;
    double worst = 0.0;
    for (int i = -400000; i <= 400000; ++i)
    {
        // i * 5e-5 sweeps x over [-20, 20] in 800001 evenly spaced points, e.g. i = 400000 gives
        // 20.0.
        const float x = (float) i * 5e-5f;
        const float y = act::fast_tanh (x);
        // The error is measured in double against std::tanh, so the reference adds no float
        // rounding of its own.
        worst = std::max (worst, std::fabs ((double) y - std::tanh ((double) x)));
        // A drop of up to 1e-6 between neighbours is allowed, which makes this a monotonicity
        // check only up to float rounding.
        EXPECT_GE (y, previous - 1e-6f) << x;
        previous = y;
    }
    EXPECT_LT (worst, act::kFastTanhMaxError);

    const float inf = std::numeric_limits<float>::infinity();
    // Beyond the sweep: the result must come within the bound of 1, never exceed it, and be
    // exactly odd-symmetric.
    for (const float big : { inf, 1e30f, 6.0f })
    {
        EXPECT_NEAR (act::fast_tanh (big), 1.0f, act::kFastTanhMaxError);
        EXPECT_LE (act::fast_tanh (big), 1.0f);
        EXPECT_EQ (act::fast_tanh (-big), -act::fast_tanh (big));
    }
    EXPECT_EQ (act::fast_tanh (0.0f), 0.0f);
    // A NaN input must come out as NaN rather than being saturated to a finite value.
    EXPECT_TRUE (std::isnan (act::fast_tanh (std::nanf (""))));
}

TEST (FastTanh, SwitchAffectsTanhLayersBuiltAfterIt)
{
    const FastTanhGuard guard;
    // The weights come from fixed seed 9, so both builds below get identical parameters and can
    // differ only in the tanh each picked up when it was built.
    const auto doc = namtest::document ("ConvNet", { { "channels", 2 }, { "dilations", { 1, 2 } }, { "activation", "Tanh" } },
                                        namtest::randomWeights (4 + 2 + 8 + 2 + 3, 1.5f, 9));
    const auto x = namtest::testSignal (300);

    auto before = namtest::build (doc, 64);
    const auto exact = namtest::runInBlocks (*before, x, { 64 });

    // Idempotent and callable from several threads at once.
    std::thread a ([] { act::Activation::enable_fast_tanh(); });
    std::thread b ([] { act::Activation::enable_fast_tanh(); });
    a.join();
    b.join();
    act::Activation::enable_fast_tanh();
    ASSERT_TRUE (act::Activation::fast_tanh_enabled());

    auto after = namtest::build (doc, 64);
    const auto fast = namtest::runInBlocks (*after, x, { 64 });
    // Both outputs must differ, showing the approximation is really used, yet stay within 1e-3 of
    // each other.
    EXPECT_NE (fast, exact);
    EXPECT_LT (namtest::maxAbsDifference (fast, exact), 1e-3);

    // The model built before the switch keeps the exact tanh.
    before->Reset (48000.0, 64);
    EXPECT_EQ (namtest::runInBlocks (*before, x, { 64 }), exact);
}

TEST (Activations, NamesAndObjectsParse)
{
    EXPECT_EQ (act::parseActivation ("ReLU").kind, act::Kind::ReLU);
    EXPECT_EQ (act::parseActivation ("Fasttanh").kind, act::Kind::Fasttanh);
    const auto leaky = act::parseActivation ({ { "type", "LeakyReLU" }, { "negative_slope", 0.2 } });
    EXPECT_EQ (leaky.kind, act::Kind::LeakyReLU);
    // With negative_slope 0.2, an input of -1 gives -0.2.
    EXPECT_FLOAT_EQ (act::applyScalar (leaky, -1.0f), -0.2f);
    const auto hard = act::parseActivation ({ { "type", "Hardtanh" }, { "min_val", -0.5 }, { "max_val", 2.0 } });
    // Hardtanh clamps to [min_val, max_val], so -3 gives -0.5 and 3 gives 2.0.
    EXPECT_EQ (act::applyScalar (hard, -3.0f), -0.5f);
    EXPECT_EQ (act::applyScalar (hard, 3.0f), 2.0f);
    // Softsign x/(1+|x|) at 1 and Sigmoid at 0 both give 0.5.
    EXPECT_FLOAT_EQ (act::applyScalar (act::parseActivation ("Softsign"), 1.0f), 0.5f);
    EXPECT_FLOAT_EQ (act::applyScalar (act::parseActivation ("Sigmoid"), 0.0f), 0.5f);
    // ReLU must let a NaN through rather than map it to zero.
    EXPECT_TRUE (std::isnan (act::applyScalar (act::parseActivation ("ReLU"), std::nanf (""))));
}

TEST (Activations, MalformedActivationEntriesAreRejectedWithTheirReason)
{
    // Each entry pairs a malformed spec with the exact message expected for it, so any change of
    // wording fails this test.
    const std::pair<nlohmann::json, const char*> cases[] = {
        { "Swish", "Activation: unknown activation 'Swish'" },
        { 5, "Activation: expected a name or an object, got number" },
        { { { "negative_slope", 0.1 } }, "Activation: object without a \"type\" name" },
        { { { "type", 3 } }, "Activation: object without a \"type\" name" },
        { { { "type", "LeakyReLU" }, { "negative_slope", "steep" } }, "Activation: \"negative_slope\" is not a number" },
        { { { "type", "Hardtanh" }, { "min_val", 1 }, { "max_val", -1 } }, "Activation: Hardtanh \"min_val\" is above \"max_val\"" },
    };
    for (const auto& [spec, text] : cases)
    {
        try
        {
            act::parseActivation (spec);
            // Reached only when parsing did not throw, and the dumped spec names the case that was
            // accepted.
            ADD_FAILURE() << spec.dump();
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), text);
        }
    }
}
} // namespace
