/*
 * Checks the processor's host-facing parameters against a fixed table: each one's id, name, label,
 * range, skew, default and JUCE parameter type, in the order hosts index them. It also checks the
 * shape parameter's skewed mapping at five points. It checks that each call for the profile names
 * returns its own array in catalogue order, and that parameterChanged turns profile values into
 * clamped indices in requestedProfileA and requestedProfileB.
 */
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// Chooses which JUCE parameter subclass the switch in the layout test expects for a row, and
// whether its choice list is checked.
enum class Kind { floating, choice, boolean };

struct ParameterRow
{
    const char* id;
    const char* name;
    Kind kind;
    // The skew is compared with a 1e-6 tolerance rather than exactly, since shape's value is
    // computed; 1.0 means a linear range.
    float minimum, maximum, interval, skew;
    float defaultValue; // plain units; the index for choices, 0/1 for bools
    const char* label;
};

// The host-facing table, in the order hosts index the parameters.
const ParameterRow expectedParameters[] = {
    { "input", "Input", Kind::floating, -24.0f, 24.0f, 0.01f, 1.0f, 0.0f, "" },
    { "pedalAProfile", "Pedal A", Kind::choice, 0.0f, 19.0f, 1.0f, 1.0f, 16.0f, "" },
    { "pedalAMix", "A Mix", Kind::floating, 0.0f, 1.0f, 0.0001f, 1.0f, 0.5f, "" },
    { "pedalABypass", "A Bypass", Kind::boolean, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, "" },
    { "pedalBProfile", "Pedal B", Kind::choice, 0.0f, 19.0f, 1.0f, 1.0f, 3.0f, "" },
    { "pedalBBypass", "B Bypass", Kind::boolean, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, "" },
    { "gateThreshold", "Gate Thresh", Kind::floating, -100.0f, 0.0f, 0.01f, 1.0f, -70.0f, "" },
    { "gateActive", "Gate On", Kind::boolean, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, "" },
    { "tight", "Tight", Kind::floating, 0.0f, 0.6f, 0.0001f, 1.0f, 0.0f, "" },
    { "tone", "Tone", Kind::floating, -100.0f, 100.0f, 0.1f, 1.0f, 0.0f, "%" },
    { "mid", "Mid", Kind::floating, -8.0f, 8.0f, 0.01f, 1.0f, 0.0f, "dB" },
    // The skew that puts 1.0 at the middle: ln 0.5 / ln ((1 - 0.35) / (4 - 0.35)).
    { "shape", "Shape", Kind::floating, 0.35f, 4.0f, 0.001f, 0.40170565f, 1.0f, "Q" },
    { "output", "Output", Kind::floating, -12.0f, 12.0f, 0.01f, 1.0f, 0.0f, "" },
};

// The order both profile parameters and getProfileNames must list; index 16 is pedal A's default
// and index 3 is pedal B's.
const char* const expectedProfiles[] = { "CHNK", "CRAG", "CRPT", "DREG", "FLSH", "FUME", "GRVE",
                                         "GUNK", "GUTD", "HRSH", "HUSK", "HVRT", "MORG", "MUSH",
                                         "OOZE", "SAWN", "SCUM", "SEPT", "SPLT", "WORM" };
} // namespace

TEST (ParameterLayout, EveryParameterMatchesTheTable)
{
    // A fresh processor, so every parameter still holds its default for the checks at the end of
    // the loop.
    TolmeravinAudioProcessor processor;
    const auto& params = processor.getParameters();

    // An ASSERT ends the test on a count mismatch, so indexing the table by the parameter index
    // cannot run past it.
    ASSERT_EQ (params.size(), (int) std::size (expectedParameters));

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& row = expectedParameters[i];
        SCOPED_TRACE (row.id);

        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);

        EXPECT_EQ (ranged->getParameterID(), row.id);
        // The 100-character limit is longer than any name in the table, so the full name is
        // compared.
        EXPECT_EQ (ranged->getName (100), row.name);
        EXPECT_EQ (ranged->getLabel(), row.label);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());
        EXPECT_EQ (ranged->getCategory(), juce::AudioProcessorParameter::genericParameter);

        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.minimum);
        EXPECT_FLOAT_EQ (range.end, row.maximum);
        EXPECT_FLOAT_EQ (range.interval, row.interval);
        EXPECT_NEAR (range.skew, row.skew, 1e-6f);
        EXPECT_FALSE (range.symmetricSkew);

        // The default is held normalised; converting it through the range gives plain units. For
        // example, shape's default 0.5 becomes 1.0.
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), row.defaultValue);
        EXPECT_FLOAT_EQ (processortest::plain (processor, row.id), row.defaultValue);

        switch (row.kind)
        {
            case Kind::floating:
                EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (ranged), nullptr);
                break;
            case Kind::boolean:
                EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (ranged), nullptr);
                break;
            case Kind::choice:
            {
                auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged);
                ASSERT_NE (choice, nullptr);
                // Asserting the size first keeps the 20-step loop within the choices array.
                ASSERT_EQ (choice->choices.size(), 20);
                for (int k = 0; k < 20; ++k)
                    EXPECT_EQ (choice->choices[k], expectedProfiles[k]);
                break;
            }
        }
    }
}

TEST (ParameterLayout, ShapeHasOneAtTheMiddleOfItsRange)
{
    TolmeravinAudioProcessor processor;
    auto& shape = processortest::parameter (processor, "shape");

    // With skew s, a normalised x maps to 0.35 + 3.65 · x^(1/s). At 0.5, 0.5^(1/0.4017) is about
    // 0.178, giving 1.0. The quarter points use looser tolerances because their plain values are
    // rounded to three decimals.
    const struct { float normalised, plain, tolerance; } points[] = {
        { 0.0f, 0.35f, 1e-6f }, { 0.25f, 0.466f, 1e-3f }, { 0.5f, 1.0f, 1e-6f }, { 0.75f, 2.133f, 1e-3f }, { 1.0f, 4.0f, 1e-6f },
    };

    for (const auto& p : points)
        EXPECT_NEAR (shape.convertFrom0to1 (p.normalised), p.plain, p.tolerance) << "at " << p.normalised;
}

TEST (ParameterLayout, ProfileNamesAreFreshArraysInCatalogueOrder)
{
    auto first = TolmeravinAudioProcessor::getProfileNames();
    const auto second = TolmeravinAudioProcessor::getProfileNames();

    ASSERT_EQ (first.size(), 20);
    EXPECT_EQ (first, second);
    EXPECT_EQ (first[16], "SCUM");

    for (int k = 0; k < 20; ++k)
        EXPECT_EQ (first[k], expectedProfiles[k]);

    // Changing this copy must leave both the earlier and a later result untouched, so no call
    // hands out a shared array.
    first.set (0, "XXXX");
    EXPECT_EQ (second[0], "CHNK");
    EXPECT_EQ (TolmeravinAudioProcessor::getProfileNames()[0], "CHNK");
}

// The listener turns a profile value into an index; values a profile
// parameter cannot hold are clamped where they are stored, so the loader can
// always catch up with the request.
TEST (ParameterLayout, ProfileValuesBecomeClampedIndices)
{
    TolmeravinAudioProcessor processor;

    // Values round to the nearest index, so 15.5 gives 16 and 15.49 gives 15. Out-of-range values
    // and infinities clamp to 0 or 19, and NaN gives 0.
    const struct { float value; int index; } cases[] = {
        { 0.0f, 0 }, { 19.0f, 19 }, { 15.5f, 16 }, { 16.0f, 16 }, { 16.49f, 16 }, { 15.49f, 15 },
        { 20.0f, 19 }, { 1.0e9f, 19 }, { -0.4f, 0 }, { -3.0f, 0 },
        { std::numeric_limits<float>::quiet_NaN(), 0 },
        { std::numeric_limits<float>::infinity(), 19 }, { -std::numeric_limits<float>::infinity(), 0 },
    };

    for (const auto& c : cases)
    {
        processor.parameterChanged ("pedalAProfile", c.value);
        processor.parameterChanged ("pedalBProfile", c.value);
        EXPECT_EQ (processor.requestedProfileA.load(), c.index) << "value " << c.value;
        EXPECT_EQ (processor.requestedProfileB.load(), c.index) << "value " << c.value;
    }

    // Unprepared, nothing is asked of the loader; other ids do nothing.
    EXPECT_EQ (processor.pendingModelRequests.load(), 0);
    // The last case left pedal A at index 0, and a non-profile id must not move it.
    processor.parameterChanged ("tone", 3.0f);
    EXPECT_EQ (processor.requestedProfileA.load(), 0);
}
