// The resampling wrapper around the pedals' models: latency, alignment with
// the dry path, block-size invariance, buffer sizes, bad samples and hostile
// rates and block sizes.

#include "DelayMeasurement.h"
#include "TestModels.h"

#include <DryDelayLine.h>
#include <ResamplingNAM.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

namespace
{
using Resampler = ResamplingNAM::Resampler;

// Runs x through the wrapper in host blocks of the given sizes (cycled).
std::vector<double> runWrapper (ResamplingNAM& wrapper, const std::vector<double>& x, std::vector<int> blocks)
{
    std::vector<double> y (x.size(), 0.0);
    size_t next = 0;

    for (size_t start = 0; start < x.size();)
    {
        const int n = (int) std::min<size_t> ((size_t) blocks[next++ % blocks.size()], x.size() - start);
        wrapper.process (x.data() + start, y.data() + start, n);
        start += (size_t) n;
    }

    return y;
}

std::unique_ptr<ResamplingNAM> makeWrapper (double rate, int block, std::unique_ptr<nam::DSP> inner = nullptr)
{
    if (inner == nullptr)
        inner = std::make_unique<testmodels::IdentityModel>();

    auto wrapper = std::make_unique<ResamplingNAM> (std::move (inner), rate);
    wrapper->Reset (rate, block);
    return wrapper;
}

// The band the dry and wet paths must line up in.
double bandTop (double rate)
{
    return std::min (12000.0, 0.4 * rate);
}
} // namespace

TEST (ResamplerLatency, ValuesAtTheUsualRatesAndUnusableRates)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct { double rate; int latency; } cases[] = {
        // What hosts are told, per pedal (the alignment test checks them).
        { 8000.0, 6 }, { 11025.0, 7 }, { 16000.0, 9 }, { 22050.0, 11 }, { 32000.0, 15 }, { 44100.0, 19 },
        { 50000.0, 21 }, { 88200.0, 38 }, { 96000.0, 41 }, { 176400.0, 75 }, { 192000.0, 81 }, { 384000.0, 161 },
        { 768000.0, 321 },
        // Within half a hertz of the model rate nothing is resampled.
        { 48000.0, 0 }, { 47999.5, 0 }, { 48000.5, 0 }, { 47999.4, 20 },
        // Unusable rates run as the model rate.
        { 0.0, 0 }, { -44100.0, 0 }, { 1.0, 0 }, { 2.0, 0 }, { 7999.0, 0 }, { nan, 0 }, { inf, 0 }, { -inf, 0 }, { 768000.5, 0 }, { 1.0e9, 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Resampler::getLatencySamples (c.rate), c.latency) << "rate " << c.rate;
}

// Also run under ThreadSanitizer.
TEST (ResamplerLatencyStress, EveryThreadGetsTheMeasuredValueWhileTheCacheOverflows)
{
    // More new rates than the cache holds, asked for from several threads at
    // once and twice over, so that entries are replaced while others read.
    std::vector<double> rates;
    std::vector<int> expected;

    for (int i = 0; i < 40; ++i)
    {
        rates.push_back (30011.0 + 1234.5 * i);
        expected.push_back ((int) std::lround (Resampler::measureDelay (rates.back())));
    }

    std::atomic<int> mismatches { 0 };
    std::vector<std::thread> threads;

    for (size_t t = 0; t < 4; ++t)
    {
        threads.emplace_back ([&, t]
                              {
                                  for (size_t n = 0; n < 2 * rates.size(); ++n)
                                  {
                                      const size_t i = (n + 10 * t) % rates.size();
                                      if (Resampler::getLatencySamples (rates[i]) != expected[i])
                                          ++mismatches;
                                  }
                              });
    }

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (mismatches.load(), 0);
}

// With mix 0.5 a wet path that is late or early against the dry path combs
// the sound; the dry path's integer delay must be the wrapper's real delay,
// measured here from outside on a broadband signal.
class ResamplerAlignment : public testing::TestWithParam<double>
{
};

TEST_P (ResamplerAlignment, WetDelayEqualsDryDelay)
{
    const double rate = GetParam();
    const int latency = Resampler::getLatencySamples (rate);

    // Two periods of warm-up, two measured.
    const int period = 3000;
    const auto x = measure::periodicBroadband (rate, period, 50.0, bandTop (rate), 4 * period);
    const int maxLag = 2 * latency + 40;

    const double toneHz = std::min (1000.0, rate / 8.0);
    std::vector<double> tone ((size_t) (rate / 4) + 4096);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = std::sin (2.0 * M_PI * toneHz * (double) i / rate);

    for (const int block : { 1, 64, 512, 4096 })
    {
        SCOPED_TRACE (testing::Message() << "rate " << rate << ", block " << block);
        auto wrapper = makeWrapper (rate, block);
        EXPECT_EQ (wrapper->resampler.latencySamples, latency);

        const auto wet = runWrapper (*wrapper, x, { block });
        EXPECT_NEAR (measure::delayOf (x, wet, 2 * period, 2 * period, 0, maxLag), latency, 0.5);

        DryDelayLine dryLine;
        dryLine.setLength (latency);
        std::vector<double> dry (x.size());
        dryLine.process (x.data(), dry.data(), (int) x.size());
        EXPECT_EQ (measure::delayOf (x, dry, 2 * period, 2 * period, 0, maxLag), latency);

        // Mixed half and half, a tone keeps its level when the paths line up.
        auto toneWrapper = makeWrapper (rate, block);
        const auto toneWet = runWrapper (*toneWrapper, tone, { block });
        std::vector<double> toneDry (tone.size());
        DryDelayLine toneLine;
        toneLine.setLength (latency);
        toneLine.process (tone.data(), toneDry.data(), (int) tone.size());

        double peak = 0.0;
        for (size_t i = tone.size() / 2; i < tone.size(); ++i)
            peak = std::max (peak, std::abs (0.5 * toneDry[i] + 0.5 * toneWet[i]));

        EXPECT_GT (peak, 0.98);
    }
}

INSTANTIATE_TEST_SUITE_P (HostRates, ResamplerAlignment, testing::ValuesIn (measure::alignmentRates));

TEST (Resampler, OutputDoesNotDependOnHowTheHostCutsItsBlocks)
{
    for (const double rate : { 8000.0, 44100.0, 50000.0, 96000.0, 768000.0 })
    {
        const auto x = testmodels::noise (20000);

        auto reference = makeWrapper (rate, 64);
        const auto expected = runWrapper (*reference, x, { 64 });

        // Larger preparation, uneven blocks, and blocks longer than the
        // prepared size (cut into chunks inside).
        auto uneven = makeWrapper (rate, 512);
        const auto got = runWrapper (*uneven, x, { 1, 511, 37, 512, 3, 200, 1500 });

        // Prepared for more than the wrapper converts at once, and handed
        // everything in one block.
        auto huge = makeWrapper (rate, INT_MAX);
        const auto whole = runWrapper (*huge, x, { 20000 });

        for (size_t i = 0; i < x.size(); ++i)
        {
            ASSERT_EQ (got[i], expected[i]) << "rate " << rate << ", sample " << i;
            ASSERT_EQ (whole[i], expected[i]) << "rate " << rate << ", sample " << i;
        }
    }
}

TEST (Resampler, BuffersAreSizedForTheBlock)
{
    const struct { double rate; int block; size_t modelBuffer; int latency; } cases[] = {
        { 44100.0, 512, 2262, 19 },
        { 96000.0, 32, 160, 41 },
        { 48000.0, 512, 0, 0 },
    };

    for (const auto& c : cases)
    {
        Resampler r;
        r.prepare (c.rate, c.block);
        EXPECT_EQ (r.modelBuffer.size(), c.modelBuffer) << c.rate;
        EXPECT_EQ (r.modelBufferDouble.size(), c.modelBuffer) << c.rate;
        EXPECT_EQ (r.chunkBuffer.size(), (size_t) c.block) << c.rate;
        EXPECT_EQ (r.latencySamples, c.latency) << c.rate;
        EXPECT_EQ (r.outputFifo.size(), c.modelBuffer > 0 ? 16u : 0u);
    }

    Resampler below, above;
    below.prepare (44100.0, 512);
    above.prepare (96000.0, 512);
    EXPECT_TRUE (below.hostBelowModelRate && ! below.hostAboveModelRate);
    EXPECT_TRUE (above.hostAboveModelRate && ! above.hostBelowModelRate);
}

TEST (Resampler, FifosStayWithinTheirReservedCapacity)
{
    for (const double rate : { 8000.0, 44100.0, 192000.0 })
    {
        auto wrapper = makeWrapper (rate, 256);
        const auto inputCapacity = wrapper->resampler.inputFifo.capacity();
        const auto outputCapacity = wrapper->resampler.outputFifo.capacity();
        const float* inputData = wrapper->resampler.inputFifo.data();
        const float* outputData = wrapper->resampler.outputFifo.data();

        runWrapper (*wrapper, testmodels::noise ((int) rate * 2), { 256, 17, 100 });

        EXPECT_EQ (wrapper->resampler.inputFifo.capacity(), inputCapacity);
        EXPECT_EQ (wrapper->resampler.outputFifo.capacity(), outputCapacity);
        EXPECT_EQ (wrapper->resampler.inputFifo.data(), inputData);
        EXPECT_EQ (wrapper->resampler.outputFifo.data(), outputData);
    }
}

TEST (Resampler, InnerModelNeverGetsMoreThanItWasSizedFor)
{
    // A longer block would make a real model resize on the audio thread.
    for (const double rate : { 8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        auto probe = std::make_unique<testmodels::ProbeModel>();
        auto* inner = probe.get();
        auto wrapper = makeWrapper (rate, 512, std::move (probe));

        const int sized = inner->GetMaxBufferSize();
        EXPECT_GE (sized, (int) std::ceil (512.0 * 48000.0 / rate));
        EXPECT_LE (sized, (int) std::ceil (512.0 * 48000.0 / rate) + (int) std::ceil (48000.0 / rate) + 2);
        runWrapper (*wrapper, testmodels::noise (30000), { 512, 100, 512 });
        EXPECT_LE (inner->largestBlock, sized) << rate;
        EXPECT_GT (inner->largestBlock, 0);

        // Its size is a limit, not a hint: runs are cut to fit even when the
        // model was sized smaller behind the wrapper's back.
        inner->SetMaxBufferSize (100);
        inner->largestBlock = 0;
        runWrapper (*wrapper, testmodels::noise (10000), { 512 });
        EXPECT_LE (inner->largestBlock, 100) << rate;
    }
}

TEST (Resampler, HostileRatesAndBlockSizesStayBounded)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto x = testmodels::noise (10000);

    // Unusable rates run as the model rate; the usable ends run as they are.
    // The lowest usable rate with the largest block needs the most room:
    // six model samples per host sample.
    const struct { double rate; double usedRate; } rates[] = {
        { inf, 48000.0 }, { -inf, 48000.0 }, { nan, 48000.0 },    { 0.0, 48000.0 },    { 2.0, 48000.0 },
        { 7999.0, 48000.0 }, { 1.0e9, 48000.0 }, { 1.0e15, 48000.0 }, { 768000.0, 768000.0 }, { 8000.0, 8000.0 },
    };

    for (const auto& [rate, usedRate] : rates)
    {
        for (const int block : { 1, ResamplingNAM::maximumBlockSize, 1 << 28, 1 << 30, INT_MAX })
        {
            SCOPED_TRACE (testing::Message() << "rate " << rate << ", block " << block);
            auto probe = std::make_unique<testmodels::ProbeModel>();
            auto* inner = probe.get();
            ResamplingNAM wrapper (std::move (probe), rate);
            wrapper.Reset (rate, block);

            const auto& r = wrapper.resampler;
            EXPECT_EQ (r.hostSampleRate, usedRate);
            EXPECT_EQ (wrapper.GetExpectedSampleRate(), usedRate);
            EXPECT_LE (r.blockSize, ResamplingNAM::maximumBlockSize);
            EXPECT_LE (r.chunkBuffer.size(), (size_t) ResamplingNAM::maximumBlockSize);

            // The inner model takes what a largest block becomes at 48 kHz,
            // plus the carried-over input.
            const double modelSamplesPerHostSample = 48000.0 / usedRate;
            const int innerLimit = usedRate == 48000.0 ? ResamplingNAM::maximumBlockSize
                                                       : (int) std::ceil (ResamplingNAM::maximumBlockSize * modelSamplesPerHostSample)
                                                             + (int) std::ceil (modelSamplesPerHostSample) + 2;
            EXPECT_LE (inner->GetMaxBufferSize(), innerLimit);

            for (const auto capacity : { r.modelBuffer.capacity(), r.modelBufferDouble.capacity(),
                                         r.inputFifo.capacity(), r.outputFifo.capacity() })
                EXPECT_LE (capacity, (size_t) 1 << 21);

            std::vector<double> y (x.size(), 0.0);
            wrapper.process (x.data(), y.data(), (int) x.size());

            double energy = 0.0;
            for (const double v : y)
            {
                ASSERT_TRUE (std::isfinite (v));
                energy += v * v;
            }

            EXPECT_GT (energy, 1.0) << "the signal comes through";
            EXPECT_LE (inner->largestBlock, inner->GetMaxBufferSize());
        }
    }
}

TEST (Resampler, AtModelRateTheInnerModelWritesTheOutputDirectly)
{
    for (const double rate : { 48000.0, 47999.5, 48000.5 })
    {
        auto wrapper = makeWrapper (rate, 128, std::make_unique<testmodels::ProbeModel> (0.5));
        const auto x = testmodels::noise (1000);
        const auto y = runWrapper (*wrapper, x, { 128, 7 });

        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ (y[i], 0.5 * x[i]);
    }
}

TEST (Resampler, NonFiniteInputIsSilenceAndDoesNotLatch)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        auto x = testmodels::noise (20000);
        auto cleaned = x;

        for (const size_t i : { 3000u, 3001u, 3002u, 7000u })
        {
            x[i] = i == 7000u ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
            cleaned[i] = 0.0;
        }

        auto probe = std::make_unique<testmodels::ProbeModel>();
        auto* inner = probe.get();
        auto wrapper = makeWrapper (rate, 256, std::move (probe));
        const auto got = runWrapper (*wrapper, x, { 256 });

        auto reference = makeWrapper (rate, 256);
        const auto expected = runWrapper (*reference, cleaned, { 256 });

        if (rate != 48000.0) // at the model rate the model reads the host's samples as they are
        {
            EXPECT_FALSE (inner->sawNonFinite) << rate;

            for (size_t i = 0; i < x.size(); ++i)
                ASSERT_EQ (got[i], expected[i]) << "rate " << rate << ", sample " << i;
        }
        else
        {
            for (size_t i = 0; i < x.size(); ++i)
            {
                ASSERT_TRUE (std::isfinite (got[i])) << i;

                if (std::isfinite (x[i]))
                {
                    ASSERT_EQ (got[i], x[i]);
                }
            }
        }
    }
}

TEST (Resampler, NonFiniteModelOutputBecomesSilenceAndTheFiltersRecover)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto x = testmodels::noise (30000);
        auto wrapper = makeWrapper (rate, 256, std::make_unique<testmodels::GlitchModel> (5000, 40));
        const auto got = runWrapper (*wrapper, x, { 256 });
        auto reference = makeWrapper (rate, 256);
        const auto expected = runWrapper (*reference, x, { 256 });

        for (double v : got)
            ASSERT_TRUE (std::isfinite (v)) << rate;

        // Long after the glitch the output is the clean one again.
        double worst = 0.0;
        for (size_t i = 20000; i < x.size(); ++i)
            worst = std::max (worst, std::abs (got[i] - expected[i]));

        EXPECT_LT (worst, 1.0e-6) << rate;
    }
}

TEST (Resampler, EmptyOrMissingInputWritesNothing)
{
    auto wrapper = makeWrapper (44100.0, 64);
    std::vector<double> in (64, 0.25), out (64, 7.0);

    wrapper->process (in.data(), out.data(), 0);
    wrapper->process (in.data(), out.data(), -5);
    wrapper->process (nullptr, out.data(), 64);
    wrapper->resampler.process (wrapper->model.get(), in.data(), nullptr, 64);

    double* inChannels[] = { in.data() };
    wrapper->process (static_cast<double**> (nullptr), static_cast<double**> (nullptr), 64);
    wrapper->process (inChannels, static_cast<double**> (nullptr), 64);

    for (double v : out)
        EXPECT_EQ (v, 7.0);

    ResamplingNAM empty (nullptr, 44100.0);
    empty.Reset (44100.0, 64);
    empty.prewarm();
    empty.process (in.data(), out.data(), 64);

    for (double v : out)
        EXPECT_EQ (v, 7.0);
}

TEST (Resampler, ConstructionTakesTheModelAndItsLevels)
{
    auto inner = std::make_unique<testmodels::IdentityModel>();
    inner->SetLoudness (-12.5);
    inner->SetOutputLevel (3.0);
    auto* raw = inner.get();

    ResamplingNAM wrapper (std::move (inner), 0.0);
    EXPECT_EQ (inner, nullptr);
    EXPECT_EQ (wrapper.model.get(), raw);
    EXPECT_EQ (wrapper.GetExpectedSampleRate(), 48000.0);
    EXPECT_TRUE (wrapper.HasLoudness());
    EXPECT_EQ (wrapper.GetLoudness(), -12.5);
    EXPECT_TRUE (wrapper.HasOutputLevel());
    EXPECT_FALSE (wrapper.HasInputLevel());
    EXPECT_EQ (raw->GetMaxBufferSize(), 2048);
    EXPECT_FALSE (raw->GetPrewarmOnReset());

    wrapper.Reset (44100.0, 0);
    EXPECT_EQ (wrapper.GetExpectedSampleRate(), 44100.0);
    EXPECT_EQ (wrapper.resampler.blockSize, 1);
    EXPECT_EQ (raw->GetMaxBufferSize(), 2 + 2 + 2); // ceil (48000 / 44100) plus the resampling margin
    EXPECT_EQ (raw->GetExternalSampleRate(), 48000.0);
}

namespace
{
// Output = gain * input + offset: a model that plays a constant on silence.
class OffsetModel : public nam::DSP
{
public:
    OffsetModel (double g, double o) : nam::DSP (48000.0), gain (g), offset (o) {}

    void process (double** input, double** output, int numFrames) override
    {
        for (int i = 0; i < numFrames; ++i)
            output[0][i] = gain * input[0][i] + offset;
    }

    double gain, offset;
};

// Whatever it hears, a sample of the given value now and then, and 0
// otherwise: a model whose output on silence never holds one value.
class WanderingModel : public nam::DSP
{
public:
    explicit WanderingModel (double v) : nam::DSP (48000.0), value (v) {}

    void process (double**, double** output, int numFrames) override
    {
        for (int i = 0; i < numFrames; ++i, ++position)
            output[0][i] = position % 1000 == 999 ? value : 0.0;
    }

    double value;
    long long position = 0;
};

double largestDifference (const std::vector<double>& a, const std::vector<double>& b)
{
    double largest = a.size() == b.size() ? 0.0 : INFINITY;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        largest = std::max (largest, std::abs (a[i] - b[i]));

    return largest;
}
} // namespace

// What a model plays on silence is measured once and taken out of all it
// plays, at every rate: silence comes out as exact zeros, and a signal as
// from the same model without the constant. A model whose output on silence
// never holds one value, or is not a number, keeps its output as it is.
TEST (ResamplerRest, TheModelsRestIsTakenOutOfItsOutput)
{
    const auto x = testmodels::noise (9000, 77u);
    const std::vector<double> silence (9000, 0.0);

    for (const double rate : { 44100.0, 48000.0, 96000.0, 22050.0 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        auto offset = makeWrapper (rate, 512, std::make_unique<OffsetModel> (0.5, 0.25));
        offset->measureRestOutput();
        EXPECT_EQ (offset->resampler.modelRestOutput, 0.25);

        const auto rest = runWrapper (*offset, silence, { 512 });
        EXPECT_EQ (*std::max_element (rest.begin(), rest.end()), 0.0);
        EXPECT_EQ (*std::min_element (rest.begin(), rest.end()), 0.0);

        auto plain = makeWrapper (rate, 512, std::make_unique<testmodels::ProbeModel> (0.5));
        runWrapper (*plain, silence, { 512 });
        const auto expected = runWrapper (*plain, x, { 512 });
        EXPECT_LE (largestDifference (runWrapper (*offset, x, { 512 }), expected), 1.0e-7);

        for (const double wandering : { 0.1, std::numeric_limits<double>::quiet_NaN() })
        {
            auto other = makeWrapper (rate, 512, std::make_unique<WanderingModel> (wandering));
            other->measureRestOutput();
            EXPECT_EQ (other->resampler.modelRestOutput, 0.0) << wandering;
        }
    }
}

// A resampler advanced over silence without its model stands where one that
// ran its resting model through the same silence stands: what follows comes
// out the same, sample for sample.
TEST (ResamplerRest, AdvancingOnSilenceKeepsTheGridOfModelSamples)
{
    const auto x = testmodels::noise (6000, 5u);

    for (const double rate : { 44100.0, 96000.0, 22050.0, 37800.0 })
    {
        for (const int silent : { 73, 1000 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << silent << " samples of silence");
            auto ran = makeWrapper (rate, 512, std::make_unique<OffsetModel> (0.7, -0.125));
            auto advanced = makeWrapper (rate, 512, std::make_unique<OffsetModel> (0.7, -0.125));
            ran->measureRestOutput();
            advanced->measureRestOutput();

            // Some sound, and silence until its traces in the filters are
            // far below anything that matters: the model rests.
            auto lead = testmodels::noise (3000, 9u);
            lead.resize (9000, 0.0);
            runWrapper (*ran, lead, { 512 });
            runWrapper (*advanced, lead, { 512 });
            runWrapper (*ran, std::vector<double> ((size_t) silent, 0.0), { 512 });
            advanced->resampler.advanceOnSilence (silent);

            const auto expected = runWrapper (*ran, x, { 512 });
            EXPECT_LE (largestDifference (runWrapper (*advanced, x, { 512 }), expected), 1.0e-9);
        }
    }
}
