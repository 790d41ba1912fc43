#include <dsp/noise_gate.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>
#include <vector>

// Every allocation in this test program goes through these, so a test can
// count what a section of code allocates.
namespace
{
std::atomic<bool> countingAllocations { false };
std::atomic<int> allocationCount { 0 };

void* countedAllocate (std::size_t size)
{
    if (countingAllocations.load())
        allocationCount.fetch_add (1);
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return countedAllocate (size); }
void* operator new[] (std::size_t size) { return countedAllocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

namespace
{
using dsp::noise_gate::Gain;
using dsp::noise_gate::Trigger;
using dsp::noise_gate::TriggerParams;

constexpr double rate = 48000.0;

// What the processor hands the gate in every block.
TriggerParams processorParams (double thresholdDb)
{
    return TriggerParams (0.01, thresholdDb, 0.1, 0.005, 0.01, 0.05);
}

double dbToGain (double db) { return std::pow (10.0, db / 20.0); }

// A trigger and gain stage wired as the processor uses them, fed one signal
// per channel in blocks. Records the reduction of every sample.
struct GateRig
{
    explicit GateRig (std::size_t channels = 2, std::size_t maxFrames = 4096)
        : numChannels (channels)
    {
        trigger.Prepare (channels, maxFrames);
        gain.Prepare (channels, maxFrames);
    }

    // Runs `signal` (one vector per channel, equal lengths) in blocks of the
    // given sizes (cycled), re-setting params and rate before each block.
    std::vector<std::vector<double>> run (const std::vector<std::vector<double>>& signal,
                                          const TriggerParams& params,
                                          std::vector<std::size_t> blockSizes = { 512 },
                                          double sampleRate = rate)
    {
        const auto length = signal[0].size();
        std::vector<std::vector<double>> out (numChannels, std::vector<double> (length));
        reductions.assign (numChannels, std::vector<double> (length));

        std::vector<std::vector<double>> block (numChannels);
        std::vector<double*> pointers (numChannels);
        std::size_t start = 0;
        for (std::size_t b = 0; start < length; ++b)
        {
            const auto n = std::min (blockSizes[b % blockSizes.size()], length - start);
            for (std::size_t c = 0; c < numChannels; ++c)
            {
                block[c].assign (signal[c].begin() + (long) start, signal[c].begin() + (long) (start + n));
                pointers[c] = block[c].data();
            }

            trigger.SetParams (params);
            trigger.SetSampleRate (sampleRate);
            trigger.Process (pointers.data(), numChannels, n);
            const auto& r = trigger.GetGainReduction();
            gain.SetGainReductionDB (r);
            double** gated = gain.Process (pointers.data(), numChannels, n);

            for (std::size_t c = 0; c < numChannels; ++c)
                for (std::size_t i = 0; i < n; ++i)
                {
                    out[c][start + i] = gated[c][i];
                    reductions[c][start + i] = r[c][i];
                }
            start += n;
        }
        return out;
    }

    std::size_t numChannels;
    Trigger trigger;
    Gain gain;
    std::vector<std::vector<double>> reductions;
};

// A constant level: a DC signal has a mean square equal to its square, so the
// detector settles to exactly this level.
std::vector<double> level (double db, std::size_t length) { return std::vector<double> (length, dbToGain (db)); }

std::vector<double> concat (std::vector<double> a, const std::vector<double>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

std::vector<double> sine (double db, double frequency, std::size_t length)
{
    std::vector<double> s (length);
    for (std::size_t i = 0; i < length; ++i)
        s[i] = dbToGain (db) * std::sqrt (2.0) * std::sin (2.0 * M_PI * frequency * (double) i / rate);
    return s;
}

std::size_t samples (double seconds) { return (std::size_t) std::llround (seconds * rate); }

//==============================================================================
TEST (NoiseGate, LoudBurstPassesAfterTheOpenTime)
{
    GateRig rig (1);
    const auto input = concat (std::vector<double> (samples (0.2), 0.0), sine (-20.0, 1000.0, samples (0.3)));
    const auto out = rig.run ({ input }, processorParams (-70.0))[0];

    // Silence before the burst is fully closed.
    EXPECT_EQ (out[samples (0.1)], 0.0);
    EXPECT_LE (rig.reductions[0][samples (0.19)], -100.0);

    // Within the open time (plus a few samples for the detector) the burst
    // passes unchanged, and it stays that way.
    const auto openBy = samples (0.2) + samples (0.005) + 16;
    for (std::size_t i = openBy; i < input.size(); ++i)
    {
        ASSERT_EQ (rig.reductions[0][i], 0.0) << "sample " << i;
        ASSERT_EQ (out[i], input[i]) << "sample " << i;
    }

    // The opening is a ramp, not a jump: half-way it is part open.
    const auto halfWay = rig.reductions[0][samples (0.2) + samples (0.0025)];
    EXPECT_LT (halfWay, 0.0);
    EXPECT_GT (halfWay, -20.0);
}

// A level d dB under the threshold ends up reduced by d * (1 / ratio - 1) dB,
// and the gain stage applies exactly that.
TEST (NoiseGate, LevelBelowThresholdIsReducedByTheRatio)
{
    struct Case { double ratio; double dbBelow; };
    const Case cases[] = { { 0.1, 10.0 }, { 0.1, 3.0 }, { 0.25, 20.0 }, { 0.5, 6.0 }, { 1.0, 30.0 }, { 2.0, 10.0 } };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (testing::Message() << "ratio " << tc.ratio << ", " << tc.dbBelow << " dB below");
        const double threshold = -50.0;
        GateRig rig (1);
        auto params = processorParams (threshold);
        params.ratio = tc.ratio;

        const auto input = concat (level (-10.0, samples (0.2)), level (threshold - tc.dbBelow, samples (1.0)));
        const auto out = rig.run ({ input }, params)[0];

        const auto expectedDb = -tc.dbBelow * std::max (0.0, 1.0 / tc.ratio - 1.0);
        const auto last = input.size() - 1;
        EXPECT_NEAR (rig.reductions[0][last], expectedDb, 1e-6);
        EXPECT_NEAR (out[last], input[last] * dbToGain (expectedDb), 1e-12);
    }
}

// With an instant detector the timeline is exact: after the level drops the
// gate holds open for the hold time, then closes over the close time and
// reaches the expander's reduction.
TEST (NoiseGate, HoldKeepsTheGateOpenThenItClosesOverTheCloseTime)
{
    const double holdTimes[] = { 0.0, 0.01, 0.05 };
    for (const auto holdTime : holdTimes)
    {
        SCOPED_TRACE (testing::Message() << "hold " << holdTime);
        GateRig rig (1);
        const TriggerParams params (0.0, -40.0, 0.1, 0.005, holdTime, 0.05);
        const auto drop = samples (0.1);
        const auto input = concat (level (-10.0, drop), level (-50.0, samples (0.3)));
        rig.run ({ input }, params);
        const auto& r = rig.reductions[0];

        const auto hold = samples (holdTime);
        const auto close = samples (0.05);
        for (std::size_t i = drop; i < drop + hold; ++i)
            ASSERT_EQ (r[i], 0.0) << "held sample " << i - drop;

        // Closing: strictly deeper every sample until fully closed at -90 dB.
        for (std::size_t i = drop + hold + 1; i < drop + hold + close - 1; ++i)
        {
            ASSERT_LT (r[i], r[i - 1]) << "closing sample " << i - drop - hold;
            ASSERT_GT (r[i], -90.0);
        }
        EXPECT_NEAR (r[drop + hold + close + 1], -90.0, 1e-9);
        EXPECT_NEAR (r.back(), -90.0, 1e-9);
    }
}

// The processor sets the parameters and the rate before every block; the
// result must not depend on how the signal is cut into blocks.
TEST (NoiseGate, StatePersistsAcrossBlocksWhileParametersAreReSet)
{
    std::mt19937 random (7);
    std::normal_distribution<double> noise (0.0, 1.0);
    std::vector<std::vector<double>> input (2, std::vector<double> (samples (1.0)));
    for (std::size_t i = 0; i < input[0].size(); ++i)
    {
        // Bursts every 125 ms over a noise floor, different per channel.
        const bool burst = (i / samples (0.125)) % 2 == 0;
        input[0][i] = (burst ? 0.3 : 0.0003) * noise (random);
        input[1][i] = (burst ? 0.0002 : 0.2) * noise (random);
    }

    GateRig whole (2, input[0].size());
    const auto reference = whole.run (input, processorParams (-60.0), { input[0].size() });

    const std::vector<std::vector<std::size_t>> cuts = { { 1 }, { 64 }, { 511 }, { 1, 4096, 7, 333, 2048 } };
    for (const auto& sizes : cuts)
    {
        GateRig rig (2, 4096);
        const auto out = rig.run (input, processorParams (-60.0), sizes);
        EXPECT_EQ (out, reference) << "first block size " << sizes[0];
        EXPECT_EQ (rig.reductions, whole.reductions);
    }
}

TEST (NoiseGate, ChangingParametersDoesNotResetTheGate)
{
    GateRig rig (1);
    const auto loud = level (-10.0, 4800);
    rig.run ({ loud }, processorParams (-70.0));
    ASSERT_EQ (rig.reductions[0].back(), 0.0);

    // A new threshold (still below the signal) and a new rate: an open gate
    // stays open from the first sample on.
    rig.run ({ loud }, processorParams (-40.0), { 512 }, 96000.0);
    EXPECT_EQ (rig.reductions[0].front(), 0.0);
    EXPECT_EQ (*std::min_element (rig.reductions[0].begin(), rig.reductions[0].end()), 0.0);
}

TEST (NoiseGate, ChannelsAreGatedIndependently)
{
    GateRig rig (2);
    const auto out = rig.run ({ level (-10.0, samples (0.5)), level (-80.0, samples (0.5)) }, processorParams (-60.0));
    EXPECT_EQ (rig.reductions[0].back(), 0.0);
    EXPECT_NEAR (rig.reductions[1].back(), -180.0, 1e-6);
    EXPECT_EQ (out[0].back(), dbToGain (-10.0));
}

TEST (NoiseGate, TriggerNotifiesItsListener)
{
    Trigger trigger;
    Gain gain;
    trigger.Prepare (1, 64);
    gain.Prepare (1, 64);
    trigger.AddListener (&gain);
    trigger.AddListener (&gain); // a second registration is ignored
    trigger.AddListener (nullptr);
    trigger.SetParams (processorParams (-20.0));

    std::vector<double> quiet (64, dbToGain (-60.0));
    double* channels[] = { quiet.data() };
    trigger.Process (channels, 1, 64);
    double** out = gain.Process (channels, 1, 64);
    EXPECT_NEAR (out[0][63], quiet[63] * dbToGain (trigger.GetGainReduction()[0][63]), 1e-18);
    EXPECT_LT (out[0][63], quiet[63]);
}

TEST (NoiseGate, ProcessDoesNotAllocate)
{
    Trigger trigger;
    Gain gain;
    trigger.Prepare (2, 4096);
    gain.Prepare (2, 4096);
    trigger.AddListener (&gain);

    std::vector<double> left (8192, 0.1), right (8192, 0.0001);
    double* channels[] = { left.data(), right.data() };

    allocationCount = 0;
    countingAllocations = true;
    for (const std::size_t frames : { 1u, 64u, 4096u, 0u, 8192u, 512u })
    {
        trigger.SetParams (processorParams (frames == 64 ? -30.0 : -60.0));
        trigger.SetSampleRate (frames == 512 ? 44100.0 : 48000.0);
        trigger.Process (channels, 2, frames);
        gain.SetGainReductionDB (trigger.GetGainReduction());
        gain.Process (channels, 2, frames);
    }
    countingAllocations = false;
    EXPECT_EQ (allocationCount.load(), 0);
}

// Blocks beyond the prepared size (frames or channels) are gated in place in
// the caller's arrays; nothing is read or written out of bounds.
TEST (NoiseGate, BlocksLargerThanPreparedAreGatedInPlace)
{
    Trigger trigger;
    Gain gain;
    trigger.Prepare (2, 64);
    gain.Prepare (2, 64);
    trigger.SetParams (processorParams (-40.0));

    std::vector<std::vector<double>> data (4, std::vector<double> (1000, dbToGain (-80.0)));
    std::vector<double*> channels;
    for (auto& d : data)
        channels.push_back (d.data());

    // Close the gate first within the prepared size.
    for (int i = 0; i < 100; ++i)
    {
        trigger.Process (channels.data(), 2, 64);
        gain.SetGainReductionDB (trigger.GetGainReduction());
        gain.Process (channels.data(), 2, 64);
    }
    // 40 dB under at ratio 0.1 asks for -360 dB; the gate stops at -200 dB.
    ASSERT_NEAR (trigger.GetGainReduction()[0][63], -200.0, 1e-6);

    for (auto& d : data)
        std::fill (d.begin(), d.end(), dbToGain (-80.0));
    trigger.Process (channels.data(), 4, 1000);
    EXPECT_EQ (trigger.GetGainReduction().size(), 2u);
    EXPECT_EQ (trigger.GetGainReduction()[0].size(), 64u);
    gain.SetGainReductionDB (trigger.GetGainReduction());
    double** out = gain.Process (channels.data(), 4, 1000);

    ASSERT_EQ (out, channels.data());
    for (std::size_t c = 0; c < 2; ++c)
        EXPECT_NEAR (data[c][999], dbToGain (-80.0) * dbToGain (-200.0), 1e-20) << "channel " << c;
    for (std::size_t c = 2; c < 4; ++c)
        EXPECT_EQ (data[c][999], dbToGain (-80.0)) << "unprepared channel " << c << " passes";
}

TEST (NoiseGate, UnpreparedGatePassesAudio)
{
    Trigger trigger;
    Gain gain;
    std::vector<double> x (16, 0.5);
    double* channels[] = { x.data() };
    trigger.Process (channels, 1, 16);
    EXPECT_TRUE (trigger.GetGainReduction().empty());
    gain.SetGainReductionDB (trigger.GetGainReduction());
    double** out = gain.Process (channels, 1, 16);
    EXPECT_EQ (out[0][15], 0.5);
}

// NaN and infinite samples count as silence for the detector and leave the
// gain stage as 0; afterwards the gate behaves exactly as if they had been 0.
TEST (NoiseGate, NonFiniteInputDoesNotLatch)
{
    const auto inf = std::numeric_limits<double>::infinity();
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    auto clean = concat (sine (-20.0, 440.0, samples (0.2)), sine (-90.0, 440.0, samples (0.3)));

    auto dirty = clean;
    dirty[100] = nan;
    dirty[2000] = inf;
    dirty[2001] = -inf;
    dirty[samples (0.25)] = nan;
    auto zeroed = clean;
    for (auto i : { 100u, 2000u, 2001u })
        zeroed[i] = 0.0;
    zeroed[samples (0.25)] = 0.0;

    GateRig a (1), b (1);
    const auto outDirty = a.run ({ dirty }, processorParams (-60.0))[0];
    const auto outZeroed = b.run ({ zeroed }, processorParams (-60.0))[0];
    EXPECT_EQ (outDirty, outZeroed);
    EXPECT_EQ (a.reductions, b.reductions);
    for (const auto r : a.reductions[0])
        ASSERT_TRUE (std::isfinite (r));

    // A finite but enormous sample must not drive the detector to infinity.
    GateRig c (1);
    auto huge = clean;
    huge[10] = 1.0e300;
    c.run ({ huge }, processorParams (-60.0));
    EXPECT_NEAR (c.reductions[0].back(), b.reductions[0].back(), 1e-9);
}

TEST (NoiseGate, HostileSampleRatesCountAs48k)
{
    const auto input = concat (level (-10.0, samples (0.1)), level (-75.0, samples (0.2)));
    GateRig reference (1);
    reference.run ({ input }, processorParams (-60.0));

    for (const double bad : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity() })
    {
        SCOPED_TRACE (testing::Message() << "rate " << bad);
        GateRig rig (1);
        rig.run ({ input }, processorParams (-60.0), { 512 }, bad);
        EXPECT_EQ (rig.reductions, reference.reductions);
    }
}

TEST (NoiseGate, HostileParametersGiveFiniteReductions)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    const TriggerParams cases[] = {
        { 0.01, -60.0, 0.0, 0.005, 0.01, 0.05 },
        { 0.01, -60.0, -1.0, 0.005, 0.01, 0.05 },
        { 0.01, -60.0, nan, 0.005, 0.01, 0.05 },
        { 0.01, -60.0, inf, 0.005, 0.01, 0.05 },
        { nan, nan, 0.1, nan, nan, nan },
        { -1.0, -60.0, 0.1, -1.0, -1.0, -1.0 },
        { inf, inf, 0.1, inf, inf, inf },
        { 0.01, -inf, 0.1, 0.005, 0.01, 0.05 },
        { 0.0, 0.0, 1.0e-300, 0.0, 0.0, 0.0 },
    };
    const auto input = concat (sine (-10.0, 100.0, samples (0.1)), concat (std::vector<double> (samples (0.1), 0.0), sine (-70.0, 100.0, samples (0.1))));

    for (const auto& params : cases)
    {
        SCOPED_TRACE (testing::Message() << "ratio " << params.ratio << " threshold " << params.threshold << " time " << params.time);
        GateRig rig (1);
        const auto out = rig.run ({ input }, params, { 100, 4096 })[0];
        for (std::size_t i = 0; i < input.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (rig.reductions[0][i]) && rig.reductions[0][i] <= 0.0) << i;
            ASSERT_TRUE (std::isfinite (out[i])) << i;
            ASSERT_LE (std::abs (out[i]), std::abs (input[i])) << i;
        }
    }

    // A NaN threshold never gates.
    GateRig never (1);
    never.run ({ input }, TriggerParams (0.01, nan, 0.1, 0.005, 0.01, 0.05));
    EXPECT_EQ (*std::min_element (never.reductions[0].begin(), never.reductions[0].end()), 0.0);
}
} // namespace
