// Running out of memory in prepareToPlay: whichever allocation fails, the
// call returns, the processor plays at one rate only (the previous
// preparation's or the new one's, never a mix), the latency the host is told
// is the delay of the host-bypass path, of the dry path and of the wet path,
// and the audio stays finite. The latency measurement and the model building
// under the same failures end in a defined result, never in std::terminate.

#include "support/AllocationCounter.h"
#include "ProcessorTestSupport.h"

#include <ParameterIds.h>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace processortest;

namespace
{
using Resampler = ResamplingNAM::Resampler;

// Where an impulse at the start of a 512-sample block comes out, in the
// host's bypass or through the chain; -1 when nothing comes out.
int impulsePosition (TolmeravinAudioProcessor& p, bool hostBypass)
{
    juce::AudioBuffer<float> b (2, 512);
    b.clear();
    b.setSample (0, 0, 1.0f);
    b.setSample (1, 0, 1.0f);

    juce::MidiBuffer midi;
    if (hostBypass)
        p.processBlockBypassed (b, midi);
    else
        p.processBlock (b, midi);

    int best = -1;
    float bestValue = 0.1f;
    for (int i = 0; i < 512; ++i)
    {
        if (std::abs (b.getSample (0, i)) > bestValue)
        {
            bestValue = std::abs (b.getSample (0, i));
            best = i;
        }
    }

    return best;
}

struct RateInForce
{
    double rate = 0.0;
    int blockSize = 0;
};

// The rate and block size all four models run at; rate 0 when they differ
// or a model is missing.
RateInForce modelsRate (const TolmeravinAudioProcessor& p)
{
    std::set<std::pair<double, int>> seen;

    for (int ch = 0; ch < 2; ++ch)
        for (const auto* model : { modelA (p, ch), modelB (p, ch) })
        {
            if (model == nullptr)
                return {};
            seen.insert ({ model->resampler.hostSampleRate, model->resampler.blockSize });
        }

    if (seen.size() != 1)
        return {};

    return { seen.begin()->first, seen.begin()->second };
}

// Checks that the processor is of one piece at one of the two rates, and
// returns that rate (0 when it is not).
double expectConsistent (TolmeravinAudioProcessor& p, RateInForce before, RateInForce after)
{
    const auto inForce = modelsRate (p);
    const bool isBefore = inForce.rate == before.rate && inForce.blockSize == before.blockSize;
    const bool isAfter = inForce.rate == after.rate && inForce.blockSize == after.blockSize;
    EXPECT_TRUE (isBefore || isAfter) << "models at " << inForce.rate << " Hz, block " << inForce.blockSize;

    EXPECT_TRUE (p.prepared.load());
    EXPECT_EQ (p.loaderTarget().sampleRate, inForce.rate);
    EXPECT_EQ (p.loaderTarget().blockSize, inForce.blockSize);

    const int reported = p.getLatencySamples();
    EXPECT_EQ (reported, 2 * Resampler::getLatencySamples (inForce.rate));

    // Both pedals are bypassed: the chain is their two dry delay lines.
    EXPECT_EQ (impulsePosition (p, true), reported) << "host bypass";
    EXPECT_EQ (impulsePosition (p, false), reported) << "dry path";

    // The pedals on, the models play finite audio.
    setPlain (p, ParameterIds::pedalABypass, 0.0f);
    setPlain (p, ParameterIds::pedalBBypass, 0.0f);
    EXPECT_TRUE (processSine (p, 2, 512, inForce.rate));
    setPlain (p, ParameterIds::pedalABypass, 1.0f);
    setPlain (p, ParameterIds::pedalBBypass, 1.0f);

    return inForce.rate;
}

// The fallback of a latency measurement that runs out of memory at its first
// allocation, at a rate not measured yet; nothing is remembered.
int estimatedLatency (double rate)
{
    const testsupport::FailingAllocationScope scope (1);
    const int latency = Resampler::getLatencySamples (rate);
    EXPECT_TRUE (scope.failed()) << "the rate " << rate << " was measured before";
    return latency;
}

// Whether the rate's latency is remembered: asking for it then needs no memory.
bool latencyRemembered (double rate)
{
    const testsupport::FailingAllocationScope scope (1);
    Resampler::getLatencySamples (rate);
    return ! scope.failed();
}

struct SweepResult
{
    std::size_t failurePoints = 0;
    int rolledBack = 0;
};

// Prepares p, prepared at before, at after with each operator new of that
// preparation failing in turn, and checks after each that the processor is
// of one piece. Ends with the first preparation that makes no failure, or
// when stopEarly says so after a failed one.
template <typename StopEarly>
SweepResult sweepPreparation (TolmeravinAudioProcessor& p, RateInForce before, RateInForce after, StopEarly&& stopEarly)
{
    SweepResult result;

    for (std::size_t failAt = 1;; ++failAt)
    {
        bool failed = false;
        {
            const testsupport::FailingAllocationScope scope (failAt);
            p.prepareToPlay (after.rate, after.blockSize);
            failed = scope.failed();
        }

        SCOPED_TRACE (testing::Message() << "operator new number " << failAt << " failed: " << failed);
        const double rate = expectConsistent (p, before, after);
        result.failurePoints = failAt;

        if (! failed)
        {
            EXPECT_EQ (rate, after.rate) << "a preparation without a failure takes the new rate";
            break;
        }

        if (rate == before.rate)
            ++result.rolledBack;
        else
            p.prepareToPlay (before.rate, before.blockSize);

        if (::testing::Test::HasFailure() || stopEarly())
            break;
    }

    return result;
}

void prepareWithBothPedalsBypassed (TolmeravinAudioProcessor& p, RateInForce rate)
{
    p.enableAllBuses();
    setPlain (p, ParameterIds::gateActive, 0.0f);
    setPlain (p, ParameterIds::pedalABypass, 1.0f);
    setPlain (p, ParameterIds::pedalBBypass, 1.0f);
    p.prepareToPlay (rate.rate, rate.blockSize);
}
} // namespace

// Every operator new of one prepareToPlay, in turn, fails.
TEST (FailedPreparation, EveryFailingAllocationLeavesOneRateInForce)
{
    if (! testsupport::allocationCountingAvailable())
        GTEST_SKIP() << "allocation failures cannot be made in this build";

    const RateInForce before { 44100.0, 256 }, after { 96000.0, 1024 };

    // Measured once here, so that every preparation below makes the same
    // allocations (the next test sweeps the measurement's own).
    Resampler::getLatencySamples (before.rate);
    Resampler::getLatencySamples (after.rate);

    TolmeravinAudioProcessor p;
    prepareWithBothPedalsBypassed (p, before);

    const auto sweep = sweepPreparation (p, before, after, [] { return false; });

    EXPECT_GT (sweep.failurePoints, 100u) << "the sweep reached every allocation of the preparation";
    EXPECT_GT (sweep.rolledBack, 0);

    // A failed preparation leaves the processor prepared: a profile change
    // is built and installed by the loader as before.
    {
        const testsupport::FailingAllocationScope scope (sweep.failurePoints / 2);
        p.prepareToPlay (after.rate, after.blockSize);
        EXPECT_TRUE (scope.failed());
    }
    setPlain (p, ParameterIds::pedalAProfile, 7.0f);
    EXPECT_TRUE (waitUntil ([&] { return settled (p) && p.loadedProfileA.load() == 7; }));
    expectConsistent (p, before, after);
}

// A preparation at a rate never measured before measures the wrapper's delay
// first. Each operator new of that measurement, in turn, fails: the
// preparation fails as a whole, so the dry lines never run on an estimate
// while the wet path has its real delay, and nothing is remembered. The
// rate is chosen so that the estimate differs from the measurement.
TEST (FailedPreparation, AMeasurementThatRunsOutOfMemoryLeavesTheLastPreparationInForce)
{
    if (! testsupport::allocationCountingAvailable())
        GTEST_SKIP() << "allocation failures cannot be made in this build";

    const RateInForce before { 44100.0, 256 }, after { 97003.0, 1024 };

    ASSERT_FALSE (latencyRemembered (after.rate)) << "the rate is new to this process";
    const double measured = Resampler::measureDelay (after.rate);
    ASSERT_NE (estimatedLatency (after.rate), (int) std::lround (measured));

    TolmeravinAudioProcessor p;
    prepareWithBothPedalsBypassed (p, before);

    // Past the measurement the rate is remembered, and the allocations that
    // follow are the previous test's.
    const auto sweep = sweepPreparation (p, before, after, [&] { return latencyRemembered (after.rate); });

    EXPECT_GT (sweep.rolledBack, 10) << "failure points inside the measurement";

    p.prepareToPlay (after.rate, after.blockSize);
    EXPECT_EQ (expectConsistent (p, before, after), after.rate);
    EXPECT_EQ (p.getLatencySamples(), 2 * (int) std::lround (measured));
}

// A first preparation that fails leaves the processor as it was built: not
// prepared, no models, no latency, and audio passes through.
TEST (FailedPreparation, AFailedFirstPreparationLeavesTheConstructedProcessor)
{
    if (! testsupport::allocationCountingAvailable())
        GTEST_SKIP() << "allocation failures cannot be made in this build";

    // What a process does once (the model registry, the latency measurement
    // at this rate) is done first, so that the count below is the same as
    // the preparations' below, whatever ran before in this process.
    {
        TolmeravinAudioProcessor warm;
        warm.enableAllBuses();
        warm.prepareToPlay (96000.0, 512);
    }

    // How many times a first preparation calls operator new.
    std::size_t total = 0;
    {
        TolmeravinAudioProcessor counted;
        counted.enableAllBuses();
        const testsupport::FailingAllocationScope scope (0);
        counted.prepareToPlay (96000.0, 512);
        total = scope.newCalls();
    }

    TolmeravinAudioProcessor p;
    p.enableAllBuses();
    setPlain (p, ParameterIds::gateActive, 0.0f);

    for (const std::size_t failAt : { (std::size_t) 1, total / 3, total / 2, total })
    {
        SCOPED_TRACE (failAt);
        {
            const testsupport::FailingAllocationScope scope (failAt);
            p.prepareToPlay (96000.0, 512);
            ASSERT_TRUE (scope.failed());
        }

        EXPECT_FALSE (p.prepared.load());
        EXPECT_EQ (modelA (p, 0), nullptr);
        EXPECT_EQ (modelB (p, 1), nullptr);
        EXPECT_EQ (p.getLatencySamples(), 0);
        EXPECT_EQ (impulsePosition (p, true), 0);
        EXPECT_EQ (impulsePosition (p, false), 0);
        EXPECT_TRUE (processSine (p, 2, 512, 96000.0));
    }

    p.prepareToPlay (96000.0, 512);
    EXPECT_TRUE (p.prepared.load());
    EXPECT_EQ (p.getLatencySamples(), 2 * Resampler::getLatencySamples (96000.0));
}

// A measurement that runs out of memory, at each of its allocations in turn:
// the measured form throws, the other gives the estimate for that call only,
// and the next call measures. The rates are ones where the estimate differs
// from the measurement, so a remembered estimate shows.
TEST (FailedPreparation, ALatencyMeasurementThatFailsIsNotRemembered)
{
    if (! testsupport::allocationCountingAvailable())
        GTEST_SKIP() << "allocation failures cannot be made in this build";

    for (std::size_t failAt = 1;; ++failAt)
    {
        SCOPED_TRACE (testing::Message() << "operator new number " << failAt);

        // A rate not asked for before, so that it is measured.
        const double rate = 96001.0 + 17.0 * (double) failAt;
        const double measured = Resampler::measureDelay (rate);
        ASSERT_TRUE (std::isfinite (measured)) << rate;
        ASSERT_NE (estimatedLatency (rate), (int) std::lround (measured)) << rate;

        bool thrown = false, failed = false;
        int latency = 0;
        {
            const testsupport::FailingAllocationScope scope (failAt);
            try
            {
                Resampler::getMeasuredLatencySamples (rate);
            }
            catch (const std::bad_alloc&)
            {
                thrown = true;
            }
            failed = scope.failed();
        }
        EXPECT_EQ (thrown, failed);
        {
            const testsupport::FailingAllocationScope scope (failAt);
            latency = Resampler::getLatencySamples (rate);
        }

        if (failed)
        {
            EXPECT_NEAR (latency, measured, 3.0);
        }
        EXPECT_EQ (Resampler::getLatencySamples (rate), (int) std::lround (measured));

        if (! failed)
        {
            EXPECT_GT (failAt, 3u);
            break;
        }
    }
}
