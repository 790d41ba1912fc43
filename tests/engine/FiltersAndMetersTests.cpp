// The chain's filters (tight high-pass, tone stack, 20 Hz high-pass) and the
// level meters.

#include "ProcessorTestSupport.h"
#include "TestModels.h"

#include <Filters.h>
#include <LevelMeters.h>
#include <ParameterIds.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <limits>
#include <thread>

namespace
{
using processortest::setPlain;

constexpr double pi = 3.14159265358979323846;

// Magnitude in dB of a normalised biquad at frequency f.
double responseDb (double b0, double b1, double b2, double a1, double a2, double f, double fs)
{
    const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * f / fs);
    const auto h = (b0 + b1 * z1 + b2 * z1 * z1) / (1.0 + a1 * z1 + a2 * z1 * z1);
    return 20.0 * std::log10 (std::abs (h));
}

double responseDb (const HighPassBiquad& h, double f, double fs)
{
    return responseDb (h.b0, h.b1, h.b2, h.a1, h.a2, f, fs);
}

// Level in dB of a steady sine through the whole chain of a processor whose
// pedals pass the signal unchanged (identity models, gate off, A fully wet).
double chainGainDb (double frequency, const std::function<void (TolmeravinAudioProcessor&)>& setUp,
                    double rate = 48000.0)
{
    TolmeravinAudioProcessor p;
    p.enableAllBuses();
    p.prepareToPlay (rate, 1024);

    for (auto* models : { &p.pedalAModels, &p.pedalBModels })
    {
        auto& owners = models == &p.pedalAModels ? p.pedalAModelOwners : p.pedalBModelOwners;
        for (size_t c = 0; c < 2; ++c)
        {
            owners[c] = std::make_unique<ResamplingNAM> (std::make_unique<testmodels::IdentityModel>(), rate);
            owners[c]->Reset (rate, 1024);
            (*models)[c].store (owners[c].get());
        }
    }

    setPlain (p, ParameterIds::gateActive, 0.0f);
    setPlain (p, ParameterIds::pedalABypass, 0.0f);
    setPlain (p, ParameterIds::pedalBBypass, 0.0f);
    setPlain (p, ParameterIds::pedalAMix, 1.0f);
    setUp (p);

    // Two seconds to settle (the 20 Hz high-pass rings longest), then measure.
    const int block = 1024;
    const int total = (int) (2.5 * rate);
    float peak = 0.0f;

    for (int start = 0; start < total; start += block)
    {
        juce::AudioBuffer<float> b (2, block);
        for (int i = 0; i < block; ++i)
        {
            const auto v = 0.1f * (float) std::sin (2.0 * pi * frequency * (start + i) / rate);
            b.setSample (0, i, v);
            b.setSample (1, i, v);
        }

        juce::MidiBuffer midi;
        p.processBlock (b, midi);

        if (start > 2 * (int) rate)
            for (int i = 0; i < block; ++i)
                peak = std::max (peak, std::abs (b.getSample (0, i)));
    }

    return 20.0 * std::log10 (peak / 0.1);
}

const auto flat = [] (TolmeravinAudioProcessor&) {};
} // namespace

//==============================================================================
TEST (HighPassBiquad, CornersFollowTheCutoffAndItsLimits)
{
    const struct { double fs, cutoff, corner; } cases[] = {
        { 44100.0, 0.0, 1.0 },     // "tight" 0: a 1 Hz high-pass, not a bypass
        { 44100.0, 600.0, 600.0 }, // "tight" 0.6
        { 48000.0, 250.0, 250.0 },
        { 8000.0, 5000.0, 3600.0 }, // clamped to 0.45 x fs
        { 48000.0, std::numeric_limits<double>::quiet_NaN(), 1.0 }, // NaN "tight" lands on the floor
    };

    for (const auto& c : cases)
    {
        HighPassBiquad h;
        h.setHighPass (c.fs, c.cutoff, 0.7071);
        EXPECT_NEAR (responseDb (h, c.corner, c.fs), -3.0103, 0.01) << c.cutoff;

        // Second order: 40 dB per decade, well below the rate.
        if (c.corner < 0.05 * c.fs)
        {
            EXPECT_NEAR (responseDb (h, c.corner * 0.1, c.fs), -40.0, 0.1) << c.cutoff;
            EXPECT_NEAR (responseDb (h, c.corner * 10.0, c.fs), 0.0, 0.01) << c.cutoff;
        }
    }

    HighPassBiquad unchanged;
    unchanged.setHighPass (0.0, 600.0, 0.7071);
    unchanged.setHighPass (-1.0, 600.0, 0.7071);
    EXPECT_EQ (unchanged.b0, 1.0);
    EXPECT_EQ (unchanged.a1, 0.0);
}

TEST (HighPassBiquad, RecoversFromANonFiniteState)
{
    HighPassBiquad h, reference;
    h.setHighPass (48000.0, 100.0, 0.7071);
    reference.setHighPass (48000.0, 100.0, 0.7071);

    std::vector<double> x (256, 0.0);
    x[5] = std::numeric_limits<double>::quiet_NaN();
    h.process (x.data(), (int) x.size());

    for (double v : x)
        ASSERT_TRUE (std::isfinite (v));

    // Afterwards it filters like a fresh filter.
    auto a = testmodels::noise (512), b = a;
    h.process (a.data(), 512);
    reference.process (b.data(), 512);
    EXPECT_EQ (a, b);
}

TEST (HighPassBiquad, FollowsTheParameterThroughTheChain)
{
    const double reference = chainGainDb (600.0, flat);
    const double tight = chainGainDb (600.0, [] (auto& p) { setPlain (p, ParameterIds::tight, 0.6f); });
    EXPECT_NEAR (tight - reference, -3.0103, 0.1);
}

TEST (ToneBiquad, NormalisesByA0UnlessItIsZero)
{
    const float raw[] = { 2.0f, 4.0f, 6.0f, 2.0f, 1.0f, 0.5f };
    ToneBiquad q;
    q.setCoefficients (raw);
    EXPECT_EQ (q.b0, 1.0f);
    EXPECT_EQ (q.b1, 2.0f);
    EXPECT_EQ (q.b2, 3.0f);
    EXPECT_EQ (q.a1, 0.5f);
    EXPECT_EQ (q.a2, 0.25f);

    const float zeroA0[] = { 2.0f, 4.0f, 6.0f, 0.0f, 1.0f, 0.5f };
    q.setCoefficients (zeroA0);
    EXPECT_EQ (q.b0, 2.0f);
    EXPECT_EQ (q.a2, 0.5f);

    // A freshly made section passes the signal unchanged.
    ToneBiquad fresh;
    for (const float v : { 0.5f, -0.25f, 1.0f })
        EXPECT_EQ (fresh.processSample (v), v);
}

TEST (ToneStack, ShelvesAndPeakThroughTheChain)
{
    const struct { const char* name; float tone, mid, shape; double frequency, expectedDb, tolerance; } cases[] = {
        { "tone +100 cuts the lows", 100.0f, 0.0f, 1.0f, 40.0, -6.0, 0.25 },
        { "tone +100 lifts the highs", 100.0f, 0.0f, 1.0f, 16000.0, 6.0, 0.3 },
        { "tone -100 lifts the lows", -100.0f, 0.0f, 1.0f, 40.0, 6.0, 0.25 },
        { "mid +8 at 850 Hz", 0.0f, 8.0f, 1.0f, 850.0, 8.0, 0.05 },
        { "mid -8 at 850 Hz, narrow", 0.0f, -8.0f, 4.0f, 850.0, -8.0, 0.05 },
    };

    for (const auto& c : cases)
    {
        const double reference = chainGainDb (c.frequency, flat);
        const double shaped = chainGainDb (c.frequency, [&] (TolmeravinAudioProcessor& p)
        {
            setPlain (p, ParameterIds::tone, c.tone);
            setPlain (p, ParameterIds::mid, c.mid);
            setPlain (p, ParameterIds::shape, c.shape);
        });
        EXPECT_NEAR (shaped - reference, c.expectedDb, c.tolerance) << c.name;
    }

    // The flat settings are flat.
    EXPECT_NEAR (chainGainDb (850.0, flat), 0.0, 0.05);
}

TEST (ToneStack, ShapeIsClampedToItsRange)
{
    const auto withShape = [] (float shape)
    {
        return chainGainDb (1200.0, [shape] (TolmeravinAudioProcessor& p)
        {
            setPlain (p, ParameterIds::mid, 8.0f);
            p.parameters.getRawParameterValue (ParameterIds::shape)->store (shape);
        });
    };

    EXPECT_EQ (withShape (10.0f), withShape (4.0f));
    EXPECT_EQ (withShape (0.01f), withShape (0.35f));
    EXPECT_NE (withShape (1.0f), withShape (4.0f));
}

TEST (OutputHighPass, CornerAt20Hz)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        EXPECT_NEAR (chainGainDb (20.0, flat, rate), -3.0103, 0.1) << rate;
        EXPECT_NEAR (chainGainDb (200.0, flat, rate), 0.0, 0.05) << rate;
    }
}

// The filter adds no low-frequency noise of its own: a plucked low note
// through the chain (identity models, flat tone) matches the input run
// through a plain long-double high-pass of the same design to within the
// float output's own rounding. In single precision, with its poles this
// close to 1, its rounding noise reached about 1e-4 near DC.
TEST (OutputHighPass, AddsNoNoiseOfItsOwn)
{
    const double rate = 48000.0;
    const int block = 1024;
    TolmeravinAudioProcessor p;
    p.enableAllBuses();
    p.prepareToPlay (rate, block);

    for (auto* models : { &p.pedalAModels, &p.pedalBModels })
    {
        auto& owners = models == &p.pedalAModels ? p.pedalAModelOwners : p.pedalBModelOwners;
        for (size_t c = 0; c < 2; ++c)
        {
            owners[c] = std::make_unique<ResamplingNAM> (std::make_unique<testmodels::IdentityModel>(), rate);
            owners[c]->Reset (rate, block);
            (*models)[c].store (owners[c].get());
        }
    }

    setPlain (p, ParameterIds::gateActive, 0.0f);
    setPlain (p, ParameterIds::pedalABypass, 0.0f);
    setPlain (p, ParameterIds::pedalBBypass, 0.0f);
    setPlain (p, ParameterIds::pedalAMix, 1.0f);
    p.settleOnSilence();

    // The bilinear high-pass design, in long double: the tight filter at its
    // 1 Hz floor (tight 0, its default), then the 20 Hz output filter.
    struct PlainHighPass
    {
        long double b0, b1, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;

        PlainHighPass (long double f, long double q, long double fs)
        {
            const long double n = std::tan (3.14159265358979323846L * f / fs);
            const long double c1 = 1.0L / (1.0L + n / q + n * n);
            b0 = c1;
            b1 = -2.0L * c1;
            b2 = c1;
            a1 = c1 * 2.0L * (n * n - 1.0L);
            a2 = c1 * (1.0L - n / q + n * n);
        }

        long double process (long double x)
        {
            const long double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            return y;
        }
    };

    PlainHighPass tight (1.0L, 0.7071L, rate), output (20.0L, 1.0L / std::sqrt (2.0L), rate);

    float worst = 0.0f;

    for (int start = 0; start < (int) (3.0 * rate); start += block)
    {
        juce::AudioBuffer<float> b (2, block);
        std::vector<float> input ((size_t) block);

        for (int i = 0; i < block; ++i)
        {
            const double t = std::fmod ((start + i) / rate, 0.75);
            input[(size_t) i] = (float) (0.5 * std::exp (-4.0 * t) * (std::sin (2.0 * pi * 41.2 * t) + 0.5 * std::sin (2.0 * pi * 82.4 * t)));
            b.setSample (0, i, input[(size_t) i]);
            b.setSample (1, i, input[(size_t) i]);
        }

        juce::MidiBuffer midi;
        p.processBlock (b, midi);

        for (int i = 0; i < block; ++i)
        {
            const long double y = output.process (tight.process (input[(size_t) i]));
            worst = std::max (worst, std::abs (b.getSample (0, i) - (float) y));
        }
    }

    EXPECT_LT (worst, 1.0e-5f);
}

//==============================================================================
TEST (LevelMeters, SquareWaveAndSilence)
{
    std::vector<float> square (1000);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 10) % 2 == 0 ? 1.0f : -1.0f;
    const std::vector<double> squareDouble (square.begin(), square.end());

    EXPECT_EQ (peakDecibels (square.data(), 1000), 0.0f);
    EXPECT_EQ (peakDecibels (squareDouble.data(), 1000), 0.0f);

    RmsMeter meter;
    meter.setWindowLength (1000);
    EXPECT_NEAR (rmsToDecibels (meter.process (square.data(), 1000)), 3.0103f, 1.0e-4f);

    // Half a window of silence: the level decays by half the power.
    const std::vector<float> silence (1000, 0.0f);
    EXPECT_NEAR (rmsToDecibels (meter.process (silence.data(), 500)), 0.0f, 1.0e-3f);
    EXPECT_EQ (rmsToDecibels (meter.process (silence.data(), 500)), -60.0f);
    EXPECT_EQ (peakDecibels (silence.data(), 1000), -60.0f);

    // Nothing to measure.
    EXPECT_EQ (peakDecibels (square.data(), 0), -60.0f);
    EXPECT_EQ (RmsMeter().process (square.data(), 1000), 0.0f);
    EXPECT_EQ (meter.process (static_cast<const float*> (nullptr), 10), 0.0f);
}

TEST (LevelMeters, LevelsFloorAt60AndNaNNeverRaisesAPeak)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float values[] = { 0.001f, nan, 0.0001f };
    EXPECT_NEAR (peakDecibels (values, 3), -60.0f, 1.0e-4f);
    EXPECT_EQ (rmsToDecibels (1.0e-13f), -60.0f);
    EXPECT_EQ (rmsToDecibels (0.0001f), -60.0f);
    EXPECT_NEAR (rmsToDecibels (0.5f), -6.0206f + 3.0103f, 1.0e-3f);

    std::atomic<float> field { -20.0f };
    EXPECT_EQ (atomicMaxFloat (field, nan), -20.0f);
    EXPECT_EQ (atomicMaxFloat (field, -30.0f), -20.0f);
    EXPECT_EQ (atomicMaxFloat (field, -10.0f), -20.0f);
    EXPECT_EQ (field.load(), -10.0f);

    // A NaN sample does not stick in the running sum.
    RmsMeter meter;
    meter.setWindowLength (4);
    const float withNaN[] = { nan, 1.0f, 1.0f, 1.0f };
    meter.process (withNaN, 4);
    const float ones[] = { 1.0f, 1.0f, 1.0f, 1.0f };
    EXPECT_NEAR (meter.process (ones, 4), 1.0f, 1.0e-6f);
}

TEST (LevelMeters, ConcurrentReaderLosesNoPeak)
{
    // The writer raises a peak only after the reader has taken the previous
    // one, while lower values keep racing the reader's exchange. A lost peak
    // leaves the writer waiting until the time-out.
    std::atomic<float> field { -60.0f };
    std::atomic<int> peaksTaken { 0 };
    std::atomic<bool> done { false };
    constexpr int numPeaks = 2000;

    std::thread reader ([&]
    {
        while (! done.load())
            if (field.exchange (-60.0f) == 0.0f)
                ++peaksTaken;
    });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    bool lost = false;

    for (int k = 1; k <= numPeaks && ! lost; ++k)
    {
        atomicMaxFloat (field, 0.0f);

        while (peaksTaken.load() < k)
        {
            atomicMaxFloat (field, -40.0f);

            if (std::chrono::steady_clock::now() > deadline)
            {
                lost = true;
                break;
            }
        }
    }

    done = true;
    reader.join();
    EXPECT_FALSE (lost);
    EXPECT_EQ (peaksTaken.load(), numPeaks);
}
