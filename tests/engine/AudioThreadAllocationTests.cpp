// The audio thread allocates nothing: not in the first block after a
// preparation, not in chunked blocks, not while profiles switch.

#include "support/AllocationCounter.h"
#include "ProcessorTestSupport.h"

#include <ParameterIds.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Runs one block with the allocation counter armed only around processBlock.
// Each channel's sine starts at its own sample; before it, exact silence.
std::size_t allocationsInBlock (TolmeravinAudioProcessor& p, int numSamples, bool bypassed = false,
                                int leftFrom = 0, int rightFrom = 0)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, i < (c == 0 ? leftFrom : rightFrom) ? 0.0f : 0.3f * (float) std::sin (0.05 * i + 0.1));

    juce::MidiBuffer midi;
    const testsupport::AllocationScope scope;

    if (bypassed)
        p.processBlockBypassed (buffer, midi);
    else
        p.processBlock (buffer, midi);

    return scope.count();
}
} // namespace

TEST (AudioThreadAllocation, NoneInAnyKindOfBlock)
{
    if (! testsupport::allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting is not available in this build";

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        TolmeravinAudioProcessor p;
        p.enableAllBuses();
        p.prepareToPlay (rate, 512);
        processortest::setPlain (p, ParameterIds::pedalBBypass, 0.0f);
        processortest::setPlain (p, ParameterIds::gateActive, 1.0f);

        EXPECT_EQ (allocationsInBlock (p, 512), 0u) << "first block";
        EXPECT_EQ (allocationsInBlock (p, 10000), 0u) << "chunked block";
        EXPECT_EQ (allocationsInBlock (p, 37), 0u) << "short block";
        EXPECT_EQ (allocationsInBlock (p, 512, true), 0u) << "bypassed block";

        // Silence until the chain rests, then sound that starts part way
        // through a block, on one side first: the block is cut where the
        // channels start.
        processortest::setPlain (p, ParameterIds::tight, 0.1f);
        std::size_t whileResting = 0;
        for (int i = 0; i < (int) rate / 256; ++i)
            whileResting += allocationsInBlock (p, 512, false, 512, 512);
        EXPECT_EQ (whileResting, 0u) << "silence";
        EXPECT_EQ (allocationsInBlock (p, 512, false, 100, 300), 0u) << "a block the channels start in";

        // The left side plays on while the right comes to rest and rests
        // alone, its resamplers turning with the left's.
        std::size_t oneSideResting = 0;
        for (int i = 0; i < 2 * (int) rate / 512; ++i)
            oneSideResting += allocationsInBlock (p, 512, false, 0, 512);
        EXPECT_EQ (oneSideResting, 0u) << "one side resting alone";

        // Parameter changes recompute coefficients on the audio thread.
        processortest::setPlain (p, ParameterIds::tone, 50.0f);
        processortest::setPlain (p, ParameterIds::tight, 0.3f);
        EXPECT_EQ (allocationsInBlock (p, 512), 0u) << "after parameter changes";

        // A profile change: the loader builds and swaps while blocks run.
        processortest::setPlain (p, ParameterIds::pedalAProfile, 5.0f);
        std::size_t duringSwitch = 0;
        const bool switched = processortest::waitUntil ([&]
        {
            duringSwitch += allocationsInBlock (p, 512);
            return processortest::settled (p) && p.loadedProfileA.load() == 5;
        });
        EXPECT_TRUE (switched);
        EXPECT_EQ (duringSwitch, 0u) << "during a profile switch";
        EXPECT_EQ (allocationsInBlock (p, 512), 0u) << "with the new models";
    }
}
