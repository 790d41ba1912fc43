// The processor's signal chain, driven as a host drives it: channel layouts,
// long blocks, the pedals' mix and bypass timing, input gain, the gate's
// frozen state, non-finite input and the host's bypass.

#include "DelayMeasurement.h"
#include "ProcessorTestSupport.h"
#include "TestModels.h"

#include <ParameterIds.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using processortest::setPlain;

constexpr double pi = 3.14159265358979323846;

// Puts models of our own into one pedal (the audio thread is not running).
template <typename MakeModel>
void installTestModels (TolmeravinAudioProcessor& p, bool pedalA, double rate, int block, MakeModel&& make)
{
    auto& owners = pedalA ? p.pedalAModelOwners : p.pedalBModelOwners;
    auto& models = pedalA ? p.pedalAModels : p.pedalBModels;

    for (size_t c = 0; c < 2; ++c)
    {
        auto wrapper = std::make_unique<ResamplingNAM> (make(), rate);
        wrapper->Reset (rate, block);
        models[c].store (wrapper.get());
        owners[c] = std::move (wrapper);
    }
}

void installIdentityModels (TolmeravinAudioProcessor& p, double rate, int block)
{
    const auto identity = [] { return std::make_unique<testmodels::IdentityModel>(); };
    installTestModels (p, true, rate, block, identity);
    installTestModels (p, false, rate, block, identity);
}

// Prepares a processor with identity models in both pedals, both pedals on,
// the gate off and pedal A fully wet, so that the chain's own stages are what
// is seen.
void makeTransparent (TolmeravinAudioProcessor& p, double rate, int block)
{
    p.prepareToPlay (rate, block);
    installIdentityModels (p, rate, block);
    setPlain (p, ParameterIds::gateActive, 0.0f);
    setPlain (p, ParameterIds::pedalABypass, 0.0f);
    setPlain (p, ParameterIds::pedalBBypass, 0.0f);
    setPlain (p, ParameterIds::pedalAMix, 1.0f);
    // Rests on silence through these models and settings.
    p.settleOnSilence();
}

std::unique_ptr<TolmeravinAudioProcessor> makeTransparentProcessor (double rate, int block)
{
    auto p = std::make_unique<TolmeravinAudioProcessor>();

    EXPECT_TRUE (p->enableAllBuses());

    makeTransparent (*p, rate, block);
    return p;
}

juce::AudioBuffer<float> sineBuffer (int channels, int n, double rate, double frequency, float amplitude, int offset = 0)
{
    juce::AudioBuffer<float> b (channels, n);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, amplitude * (float) std::sin (2.0 * pi * frequency * (i + offset) / rate));

    return b;
}

void process (TolmeravinAudioProcessor& p, juce::AudioBuffer<float>& b)
{
    juce::MidiBuffer midi;
    p.processBlock (b, midi);
}

float peakOf (const juce::AudioBuffer<float>& b, int channel, int from = 0)
{
    float peak = 0.0f;
    for (int i = from; i < b.getNumSamples(); ++i)
        peak = std::max (peak, std::abs (b.getSample (channel, i)));
    return peak;
}

// Runs x through both channels in blocks of the given size; channel 0's output.
std::vector<double> runSignal (TolmeravinAudioProcessor& p, const std::vector<double>& x, int block)
{
    std::vector<double> y;
    y.reserve (x.size());

    for (size_t start = 0; start < x.size(); start += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, x.size() - start);
        juce::AudioBuffer<float> b (2, n);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                b.setSample (c, i, (float) x[start + (size_t) i]);

        process (p, b);

        for (int i = 0; i < n; ++i)
            y.push_back (b.getSample (0, i));
    }

    return y;
}

// Sends an impulse through blocks of the given size and returns the index of
// the largest output sample on channel 0.
template <typename BeforeBlock>
int impulsePosition (TolmeravinAudioProcessor& p, int block, int total, BeforeBlock&& beforeBlock)
{
    int best = -1;
    float bestValue = 0.0f;

    for (int start = 0, index = 0; start < total; start += block, ++index)
    {
        juce::AudioBuffer<float> b (2, block);
        b.clear();
        if (start == 0)
        {
            b.setSample (0, 0, 1.0f);
            b.setSample (1, 0, 1.0f);
        }

        beforeBlock (index);
        process (p, b);

        for (int i = 0; i < block; ++i)
        {
            if (std::abs (b.getSample (0, i)) > bestValue)
            {
                bestValue = std::abs (b.getSample (0, i));
                best = start + i;
            }
        }
    }

    return best;
}
} // namespace

// The chain offers hosts stereo in and stereo out only. Every other request
// is declined and leaves the processor as it was: stereo, both sides processed.
TEST (ProcessingChain, ChannelLayouts)
{
    using Set = juce::AudioChannelSet;
    const struct { const char* name; Set in, out; bool accepted; } cases[] = {
        { "stereo to stereo", Set::stereo(), Set::stereo(), true },
        { "mono to mono", Set::mono(), Set::mono(), false },
        { "mono to stereo", Set::mono(), Set::stereo(), false },
        { "stereo to mono", Set::stereo(), Set::mono(), false },
        { "no input", Set::disabled(), Set::stereo(), false },
        { "four channels", Set::discreteChannels (4), Set::discreteChannels (4), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioProcessor::BusesLayout request;
        request.inputBuses.add (c.in);
        request.outputBuses.add (c.out);

        auto p = std::make_unique<TolmeravinAudioProcessor>();
        EXPECT_EQ (p->checkBusesLayoutSupported (request), c.accepted);
        EXPECT_EQ (p->setBusesLayout (request), c.accepted);

        EXPECT_EQ (p->getChannelLayoutOfBus (true, 0), Set::stereo());
        EXPECT_EQ (p->getChannelLayoutOfBus (false, 0), Set::stereo());
        EXPECT_EQ (p->getTotalNumInputChannels(), 2);
        EXPECT_EQ (p->getTotalNumOutputChannels(), 2);
        if (p->getTotalNumInputChannels() != 2 || p->getTotalNumOutputChannels() != 2)
            continue;

        makeTransparent (*p, 44100.0, 512);
        const auto before = p->completedBlocks.load();
        juce::AudioBuffer<float> b;

        // Enough blocks to fill the meters' 0.3 s windows.
        for (int block = 0; block < 30; ++block)
        {
            b = sineBuffer (2, 512, 44100.0, 440.0, 0.5f, block * 512);
            process (*p, b);
        }

        EXPECT_EQ (p->completedBlocks.load() - before, 30);
        EXPECT_EQ (p->activeBlocks.load(), 0);

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_GT (peakOf (b, ch), 0.3f) << "channel " << ch;

        // Both sides carry the same sine, and both meters show it.
        EXPECT_GT (p->meterValues.inputRmsL.load(), -10.0f);
        EXPECT_EQ (p->meterValues.inputRmsR.load(), p->meterValues.inputRmsL.load());
        EXPECT_GT (p->meterValues.outputRmsL.load(), -10.0f);
        EXPECT_EQ (p->meterValues.outputRmsR.load(), p->meterValues.outputRmsL.load());
    }
}

// A mono track reaches the chain as one side of the stereo input, after the
// host's request for mono buses was declined. Each side of the output is what
// that side gives when both sides carry its input: the source's side is
// processed as a stereo source would be, the other as silence.
TEST (ProcessingChain, MonoSourceOnOneSideOfTheStereoInput)
{
    const double rate = 44100.0;
    const int block = 512;
    const int blocks = 40;

    // Decaying plucks, peaking below -6 dBFS.
    std::vector<float> source ((size_t) (block * blocks));
    for (size_t i = 0; i < source.size(); ++i)
    {
        const auto t = (double) (i % 8192) / rate;
        source[i] = 0.3f * (float) (std::exp (-8.0 * t) * std::sin (2.0 * pi * 110.0 * t)
                                    + 0.5 * std::exp (-12.0 * t) * std::sin (2.0 * pi * 330.0 * t));
    }
    const std::vector<float> silence (source.size(), 0.0f);

    struct Result
    {
        juce::AudioBuffer<float> out;
        float inputRms[2], outputRms[2];
    };

    // The chain as the plug-in builds it (both pedals' models, the gate on).
    const auto run = [&] (const std::vector<float>& left, const std::vector<float>& right, bool requestMono)
    {
        auto p = std::make_unique<TolmeravinAudioProcessor>();

        if (requestMono)
        {
            juce::AudioProcessor::BusesLayout mono;
            mono.inputBuses.add (juce::AudioChannelSet::mono());
            mono.outputBuses.add (juce::AudioChannelSet::mono());
            EXPECT_FALSE (p->setBusesLayout (mono));
        }

        EXPECT_EQ (p->getTotalNumInputChannels(), 2);
        EXPECT_EQ (p->getTotalNumOutputChannels(), 2);
        p->prepareToPlay (rate, block);

        Result r { juce::AudioBuffer<float> (2, (int) source.size()), {}, {} };
        for (int start = 0; start < (int) source.size(); start += block)
        {
            // A host's buffer: both channels, whatever the track holds.
            juce::AudioBuffer<float> b (2, block);
            b.copyFrom (0, 0, left.data() + start, block);
            b.copyFrom (1, 0, right.data() + start, block);
            process (*p, b);
            for (int ch = 0; ch < 2; ++ch)
                r.out.copyFrom (ch, start, b, ch, 0, block);
        }

        r.inputRms[0] = p->meterValues.inputRmsL.load();
        r.inputRms[1] = p->meterValues.inputRmsR.load();
        r.outputRms[0] = p->meterValues.outputRmsL.load();
        r.outputRms[1] = p->meterValues.outputRmsR.load();
        return r;
    };

    const auto bothSides = run (source, source, false);
    const auto neither = run (silence, silence, false);
    ASSERT_GT (peakOf (bothSides.out, 0, (int) source.size() / 2), 0.01f) << "the chain sounds";

    for (const int side : { 0, 1 })
    {
        SCOPED_TRACE (side == 0 ? "source on the left" : "source on the right");
        const int other = 1 - side;
        const auto oneSide = side == 0 ? run (source, silence, true) : run (silence, source, true);

        const std::pair<int, const Result*> expectations[] = { { side, &bothSides }, { other, &neither } };
        for (const auto& [ch, expected] : expectations)
        {
            SCOPED_TRACE (testing::Message() << "channel " << ch);
            int differing = 0;
            for (int i = 0; i < (int) source.size(); ++i)
                differing += oneSide.out.getSample (ch, i) != expected->out.getSample (ch, i) ? 1 : 0;
            EXPECT_EQ (differing, 0);
            EXPECT_EQ (oneSide.inputRms[ch], expected->inputRms[ch]);
            EXPECT_EQ (oneSide.outputRms[ch], expected->outputRms[ch]);
        }
    }
}

TEST (ProcessingChain, LongBlocksRunAsChunksThatEachCountOnce)
{
    auto whole = makeTransparentProcessor (44100.0, 512);
    auto pieces = makeTransparentProcessor (44100.0, 512);

    auto b = sineBuffer (2, 10000, 44100.0, 220.0, 0.5f);
    const auto before = whole->completedBlocks.load();
    process (*whole, b);
    EXPECT_EQ (whole->completedBlocks.load() - before, 3);

    // The same as the host sending 4096, 4096 and 1808 samples.
    int start = 0;
    for (const int n : { 4096, 4096, 1808 })
    {
        auto piece = sineBuffer (2, n, 44100.0, 220.0, 0.5f, start);
        process (*pieces, piece);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (piece.getSample (c, i), b.getSample (c, start + i)) << c << " " << start + i;

        start += n;
    }

    // An empty block does nothing and counts nothing.
    juce::AudioBuffer<float> empty (2, 0);
    const auto count = whole->completedBlocks.load();
    process (*whole, empty);
    EXPECT_EQ (whole->completedBlocks.load(), count);
}

TEST (ProcessingChain, MixLawAndClamping)
{
    // Pedal A's model doubles its input, so the wet path is clearly not the dry one.
    const auto run = [] (float mix, bool bypassA)
    {
        auto p = makeTransparentProcessor (48000.0, 256);
        installTestModels (*p, true, 48000.0, 256, [] { return std::make_unique<testmodels::ProbeModel> (2.0); });
        p->parameters.getRawParameterValue (ParameterIds::pedalAMix)->store (mix);
        setPlain (*p, ParameterIds::pedalABypass, bypassA ? 1.0f : 0.0f);

        std::vector<float> out;
        for (int block = 0; block < 8; ++block)
        {
            auto b = sineBuffer (2, 256, 48000.0, 330.0, 0.25f, block * 256);
            process (*p, b);
            out.insert (out.end(), b.getReadPointer (0), b.getReadPointer (0) + 256);
        }
        return out;
    };

    const auto dryOnly = run (0.0f, false);
    const auto bypassed = run (0.7f, true);
    const auto wetOnly = run (1.0f, false);
    const auto half = run (0.5f, false);

    EXPECT_EQ (dryOnly, bypassed);
    EXPECT_EQ (run (-0.5f, false), dryOnly);
    EXPECT_EQ (run (1.5f, false), wetOnly);

    // The chain is linear with the gate off: wet = 2 x dry, half = 1.5 x dry.
    for (size_t i = 0; i < dryOnly.size(); ++i)
    {
        ASSERT_NEAR (wetOnly[i], 2.0f * dryOnly[i], 1.0e-4f) << i;
        ASSERT_NEAR (half[i], 1.5f * dryOnly[i], 1.0e-4f) << i;
    }
}

TEST (ProcessingChain, PedalsDelayDryAndWetAlikeWhateverTheirBypass)
{
    const int latency = ResamplingNAM::Resampler::getLatencySamples (44100.0);
    ASSERT_EQ (latency, 19);

    for (const bool bypassA : { false, true })
    {
        auto p = makeTransparentProcessor (44100.0, 64);
        setPlain (*p, ParameterIds::pedalABypass, bypassA ? 1.0f : 0.0f);
        EXPECT_EQ (p->getLatencySamples(), 2 * latency);
        EXPECT_EQ (impulsePosition (*p, 64, 512, [] (int) {}), 2 * latency) << "bypassA " << bypassA;
    }

    // Switching pedal B's bypass in every block moves nothing in time.
    auto p = makeTransparentProcessor (44100.0, 16);
    EXPECT_EQ (impulsePosition (*p, 16, 512, [&] (int index)
                                { setPlain (*p, ParameterIds::pedalBBypass, index % 2 == 0 ? 1.0f : 0.0f); }),
               2 * latency);
}

// Rates where the wrapper's real delay and the closed formula it was once
// taken from disagreed by up to 2.6 samples, and the usual ones.
TEST (ProcessingChain, ReportedLatencyIsBothDryDelaysAndTheWetPathLinesUpAtEveryRate)
{
    for (const double rate : measure::alignmentRates)
    {
        SCOPED_TRACE (rate);
        const int pedalLatency = ResamplingNAM::Resampler::getLatencySamples (rate);

        // Both pedals bypassed: the chain is their two dry delay lines.
        auto bypassed = makeTransparentProcessor (rate, 256);
        setPlain (*bypassed, ParameterIds::pedalABypass, 1.0f);
        setPlain (*bypassed, ParameterIds::pedalBBypass, 1.0f);
        EXPECT_EQ (bypassed->getLatencySamples(), 2 * pedalLatency);
        EXPECT_EQ (impulsePosition (*bypassed, 256, 2048, [] (int) {}), 2 * pedalLatency);

        // Pedal A fully wet against pedal A bypassed, measured from outside
        // on a broadband signal once the chain's filters have settled: two
        // periods, with a little signal after them for the lags.
        const int period = 3000;
        const int from = period * (int) std::ceil (0.25 * rate / period);
        const auto x = measure::periodicBroadband (rate, period, 100.0, std::min (12000.0, 0.4 * rate),
                                                   (size_t) (from + 3 * period), 0.1);

        auto dryOnly = makeTransparentProcessor (rate, 256);
        setPlain (*dryOnly, ParameterIds::pedalABypass, 1.0f);
        setPlain (*dryOnly, ParameterIds::pedalBBypass, 1.0f);
        const auto dry = runSignal (*dryOnly, x, 256);

        auto wetOnly = makeTransparentProcessor (rate, 256);
        setPlain (*wetOnly, ParameterIds::pedalBBypass, 1.0f);
        const auto wet = runSignal (*wetOnly, x, 256);

        EXPECT_NEAR (measure::delayOf (dry, wet, (size_t) from, 2 * period, -8, 8), 0.0, 0.5);
    }
}

// A wet path off by a few samples against the dry one puts a notch into a
// half-wet mix (2.6 samples at 50 kHz: near 9.6 kHz). Against the dry sound,
// the mix stays within 1 dB of flat up to 12 kHz; at low rates only up to 30 %
// of the rate, above which the wrapper's own low-pass sets in.
TEST (ProcessingChain, HalfWetMixHasNoCombAtInBetweenRates)
{
    for (const double rate : { 13500.0, 48001.0, 50000.0, 64000.0 })
    {
        SCOPED_TRACE (rate);

        // Components 50 Hz apart, measured over two whole periods.
        const int period = (int) std::lround (rate / 50.0);
        const double spacing = rate / period;
        const double top = std::min (12000.0, 0.3 * rate);
        const int from = period * (int) std::ceil (0.25 * rate / period);
        const auto x = measure::periodicBroadband (rate, period, 100.0, top, (size_t) (from + 2 * period), 0.1);

        const auto run = [&] (float mix)
        {
            auto p = makeTransparentProcessor (rate, 512);
            setPlain (*p, ParameterIds::pedalBBypass, 1.0f);
            setPlain (*p, ParameterIds::pedalAMix, mix);
            return runSignal (*p, x, 512);
        };

        const auto dry = run (0.0f);
        const auto half = run (0.5f);

        double worst = 0.0, worstAt = 0.0;
        for (int k = (int) std::ceil (100.0 / spacing); k * spacing <= top; ++k)
        {
            const double f = k * spacing;
            const double ratio = std::abs (measure::component (half, (size_t) from, 2 * (size_t) period, rate, f))
                                 / std::abs (measure::component (dry, (size_t) from, 2 * (size_t) period, rate, f));
            const double db = std::abs (20.0 * std::log10 (ratio));

            if (db > worst)
            {
                worst = db;
                worstAt = f;
            }
        }

        EXPECT_LT (worst, 1.0) << "at " << worstAt << " Hz";
    }
}

TEST (ProcessingChain, InputAtMinus100DecibelsIsSilence)
{
    auto p = makeTransparentProcessor (48000.0, 512);
    p->parameters.getRawParameterValue (ParameterIds::input)->store (-100.0f);

    for (int block = 0; block < 3; ++block)
    {
        auto b = sineBuffer (2, 512, 48000.0, 440.0, 0.9f, block * 512);
        process (*p, b);
        EXPECT_EQ (peakOf (b, 0), 0.0f);
        EXPECT_EQ (peakOf (b, 1), 0.0f);
    }

    EXPECT_EQ (p->meterValues.inputPeakL.exchange (-60.0f), -60.0f);
    EXPECT_EQ (p->meterValues.inputRmsL.load(), -60.0f);
}

TEST (ProcessingChain, GateStateIsFrozenWhileTheGateIsOff)
{
    // Loud signal opens the gate; silence follows, with the gate off in one
    // processor and on in the other; then a quiet signal below the threshold.
    const auto run = [] (bool gateOnDuringSilence)
    {
        auto p = makeTransparentProcessor (48000.0, 480);
        setPlain (*p, ParameterIds::gateThreshold, -30.0f);
        setPlain (*p, ParameterIds::gateActive, 1.0f);

        for (int block = 0; block < 20; ++block)
        {
            auto loud = sineBuffer (2, 480, 48000.0, 200.0, 0.5f, block * 480);
            process (*p, loud);
        }

        setPlain (*p, ParameterIds::gateActive, gateOnDuringSilence ? 1.0f : 0.0f);
        for (int block = 0; block < 20; ++block)
        {
            juce::AudioBuffer<float> silence (2, 480);
            silence.clear();
            process (*p, silence);
        }

        setPlain (*p, ParameterIds::gateActive, 1.0f);
        auto quiet = sineBuffer (2, 480, 48000.0, 200.0, 0.01f);
        process (*p, quiet);
        return peakOf (quiet, 0, 240);
    };

    const float frozenOpen = run (false);
    const float closed = run (true);

    // Open: the quiet signal passes at about its level (0.01); closed, the
    // gate reduces it by far more than a factor of 2.
    EXPECT_GT (frozenOpen, 0.005f);
    EXPECT_LT (closed, 0.5f * frozenOpen);
}

// Two processors with the built-in models, pedal B on, run 40 blocks of the
// same sine; block 3 is edited differently for each. Every output sample must
// be the same in both. Returns the first processor for further checks.
template <typename EditBlock>
std::unique_ptr<TolmeravinAudioProcessor> expectIdenticalRuns (double rate, EditBlock&& editBlock3)
{
    auto first = std::make_unique<TolmeravinAudioProcessor>();
    TolmeravinAudioProcessor second;

    for (auto* p : { first.get(), &second })
    {
        p->enableAllBuses();
        p->prepareToPlay (rate, 256);
        setPlain (*p, ParameterIds::pedalBBypass, 0.0f);
    }

    for (int block = 0; block < 40; ++block)
    {
        auto a = sineBuffer (2, 256, rate, 110.0, 0.3f, block * 256);
        auto b = sineBuffer (2, 256, rate, 110.0, 0.3f, block * 256);

        if (block == 3)
            editBlock3 (a, b);

        process (*first, a);
        process (second, b);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                EXPECT_EQ (a.getSample (c, i), b.getSample (c, i)) << "block " << block << " ch " << c << " i " << i;

        if (testing::Test::HasFailure())
            break;
    }

    return first;
}

TEST (ProcessingChain, NonFiniteInputDoesNotLatch)
{
    // Built-in models: whatever reaches them must stay finite. Non-finite
    // input samples act exactly like silent ones.
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);

        const auto poisoned = expectIdenticalRuns (rate, [] (auto& a, auto& b)
        {
            a.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
            a.setSample (1, 11, std::numeric_limits<float>::infinity());
            a.setSample (0, 200, -std::numeric_limits<float>::infinity());
            b.setSample (0, 10, 0.0f);
            b.setSample (1, 11, 0.0f);
            b.setSample (0, 200, 0.0f);
        });

        // And the chain still sounds afterwards.
        auto after = sineBuffer (2, 256, rate, 110.0, 0.3f);
        process (*poisoned, after);
        EXPECT_GT (peakOf (after, 0), 0.01f);
    }
}

TEST (ProcessingChain, HostBypassIsDelayedByTheReportedLatency)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        TolmeravinAudioProcessor p;
        p.enableAllBuses();
        p.prepareToPlay (rate, 128);
        const int latency = p.getLatencySamples();
        EXPECT_EQ (latency, 2 * ResamplingNAM::Resampler::getLatencySamples (rate));

        // A ramp, first through the chain, then bypassed: the bypassed output
        // is the input exactly, `latency` samples later, from the first
        // bypassed sample on.
        std::vector<float> input (2048), output;
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = 0.001f * (float) (i + 1);

        for (int start = 0; start < 2048; start += 128)
        {
            juce::AudioBuffer<float> b (2, 128);
            for (int c = 0; c < 2; ++c)
                b.copyFrom (c, 0, input.data() + start, 128);

            juce::MidiBuffer midi;
            if (start < 1024)
                p.processBlock (b, midi);
            else
                p.processBlockBypassed (b, midi);

            output.insert (output.end(), b.getReadPointer (1), b.getReadPointer (1) + 128);
        }

        for (size_t i = 1024; i < 2048; ++i)
            ASSERT_EQ (output[i], input[i - (size_t) latency]) << i;
    }
}

TEST (ProcessingChain, WorksBeforePrepareToPlay)
{
    TolmeravinAudioProcessor p;
    p.enableAllBuses();
    auto b = sineBuffer (2, 512, 44100.0, 440.0, 0.5f);
    process (p, b);

    // No models and no delay yet: the signal passes, still finite.
    EXPECT_GT (peakOf (b, 0), 0.3f);
    for (int i = 0; i < 512; ++i)
        ASSERT_TRUE (std::isfinite (b.getSample (0, i)));

    juce::AudioBuffer<float> bypassed = sineBuffer (2, 64, 44100.0, 440.0, 0.5f);
    const auto expected = sineBuffer (2, 64, 44100.0, 440.0, 0.5f);
    juce::MidiBuffer midi;
    p.processBlockBypassed (bypassed, midi);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (bypassed.getSample (1, i), expected.getSample (1, i));
}

TEST (ProcessingChain, NonFiniteModelOutputDoesNotLatch)
{
    // At 48 kHz the model writes straight into the chain's buffers; at other
    // rates through the resampler. Either way the chain recovers fully.
    for (const double rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        auto glitchy = makeTransparentProcessor (rate, 256);
        installTestModels (*glitchy, true, rate, 256, [] { return std::make_unique<testmodels::GlitchModel> (3000, 50); });
        auto clean = makeTransparentProcessor (rate, 256);

        // The glitch asks the loader to rebuild pedal A from its profile;
        // held back, the glitching model stays, and what is seen is how the
        // chain itself recovers.
        for (auto* p : { glitchy.get(), clean.get() })
            p->releaseResources();

        const int blocks = (int) (rate / 256);
        for (int block = 0; block < blocks; ++block)
        {
            auto a = sineBuffer (2, 256, rate, 150.0, 0.3f, block * 256);
            auto b = sineBuffer (2, 256, rate, 150.0, 0.3f, block * 256);
            process (*glitchy, a);
            process (*clean, b);

            float worst = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                {
                    ASSERT_TRUE (std::isfinite (a.getSample (c, i))) << block;
                    worst = std::max (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));
                }

            // Afterwards only the rounding of the single-precision filters
            // differs (their history differs), far below the signal.
            if (block > blocks / 2)
            {
                ASSERT_LT (worst, 1.0e-3f) << block;
            }
        }
    }
}

TEST (ProcessingChain, NonFiniteParameterValuesGiveSilenceNotAStuckChain)
{
    // A restored state or a host may hand over NaN; the chain then outputs
    // finite samples and sounds normally again once the values are sane.
    for (const char* id : { ParameterIds::tight, ParameterIds::tone, ParameterIds::mid, ParameterIds::shape,
                            ParameterIds::input, ParameterIds::output, ParameterIds::pedalAMix })
    {
        SCOPED_TRACE (id);
        auto p = makeTransparentProcessor (48000.0, 256);
        auto clean = makeTransparentProcessor (48000.0, 256);
        auto* raw = p->parameters.getRawParameterValue (id);
        const float saved = raw->load();
        float worst = 0.0f;

        for (int block = 0; block < 400; ++block)
        {
            raw->store (block >= 10 && block < 20 ? std::numeric_limits<float>::quiet_NaN() : saved);

            auto a = sineBuffer (2, 256, 48000.0, 300.0, 0.3f, block * 256);
            auto b = sineBuffer (2, 256, 48000.0, 300.0, 0.3f, block * 256);
            process (*p, a);
            process (*clean, b);

            for (int i = 0; i < 256; ++i)
            {
                ASSERT_TRUE (std::isfinite (a.getSample (0, i))) << block;

                if (block > 300)
                    worst = std::max (worst, std::abs (a.getSample (0, i) - b.getSample (0, i)));
            }
        }

        EXPECT_LT (worst, 1.0e-3f);
    }
}

// A sample far beyond any real signal is clipped where it enters the chain,
// at +48 dBFS: a run with 1e20 and -3e38 in it is bit for bit the run with
// +256 and -256 in their place, and a loud but possible sample enters as it is.
TEST (ProcessingChain, AbsurdSamplesAreClippedWhereTheyEnter)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);

        expectIdenticalRuns (rate, [] (auto& a, auto& b)
        {
            a.setSample (0, 10, 1.0e20f);
            a.setSample (1, 11, -3.0e38f);
            a.setSample (0, 200, 257.0f);
            b.setSample (0, 10, 256.0f);
            b.setSample (1, 11, -256.0f);
            b.setSample (0, 200, 256.0f);
        });
    }

    // Below the bound nothing is touched: the input meter, which reads the
    // chain's input after the gain, sees the sample as it is.
    TolmeravinAudioProcessor processor;
    processor.enableAllBuses();
    processor.prepareToPlay (48000.0, 256);
    setPlain (processor, ParameterIds::input, 6.0f);

    for (const float sample : { 120.0f, -255.0f, 1000.0f })
    {
        juce::AudioBuffer<float> b (2, 256);
        b.clear();
        b.setSample (0, 7, sample);
        processor.meterValues.inputPeakL.store (-60.0f);
        process (processor, b);

        const float entered = std::min (256.0f, std::abs (sample) * juce::Decibels::decibelsToGain (6.0f));
        EXPECT_NEAR (processor.meterValues.inputPeakL.load(), 20.0f * std::log10 (entered), 1.0e-4f) << sample;
    }
}

// One absurd but finite sample in a decaying tone: a second later the output
// is back at the level of the clean run (the chain's high-pass filters and
// the models' state would otherwise carry it for seconds).
TEST (ProcessingChain, OneAbsurdSampleIsGoneASecondLater)
{
    const auto lastSecondRms = [] (double rate, int profile, float badSample)
    {
        TolmeravinAudioProcessor p;
        p.enableAllBuses();
        setPlain (p, ParameterIds::pedalAProfile, (float) profile);
        p.prepareToPlay (rate, 512);

        const int total = (int) (3 * rate);
        const int badAt = (int) rate;
        double sum = 0.0;

        for (int start = 0; start < total; start += 512)
        {
            const int n = std::min (512, total - start);
            juce::AudioBuffer<float> b (2, n);

            for (int i = 0; i < n; ++i)
            {
                const double t = (start + i) / rate;
                const auto v = (float) (0.5 * std::exp (-t / 0.8) * std::sin (2.0 * pi * 220.0 * t));
                b.setSample (0, i, start + i == badAt ? badSample : v);
                b.setSample (1, i, v);
            }

            process (p, b);

            for (int i = 0; i < n; ++i)
                if (start + i >= total - (int) rate)
                    sum += (double) b.getSample (0, i) * b.getSample (0, i);
        }

        return std::sqrt (sum / rate);
    };

    for (const double rate : { 44100.0, 48000.0 })
    {
        for (const int profile : { 4, 16 }) // FLSH, SCUM
        {
            const double clean = lastSecondRms (rate, profile, 0.0f);
            ASSERT_GT (clean, 1.0e-4);

            for (const float bad : { 1.0e8f, 1.0e20f, 3.0e38f })
            {
                const double level = 20.0 * std::log10 (lastSecondRms (rate, profile, bad) / clean);
                EXPECT_LT (std::abs (level), 1.0) << "rate " << rate << ", profile " << profile << ", sample " << bad;
            }
        }
    }
}

namespace
{
std::unique_ptr<nam::DSP> modelThatOutputsOnlyNaN()
{
    return std::make_unique<testmodels::GlitchModel> (0, 1LL << 62);
}

// Prepares p with pedal A fully wet, pedal B bypassed, the gate off, and
// pedal A's models replaced by ones that output nothing but NaN.
void prepareWithBrokenPedalA (TolmeravinAudioProcessor& p, double rate, int block)
{
    p.enableAllBuses();
    p.prepareToPlay (rate, block);
    setPlain (p, ParameterIds::gateActive, 0.0f);
    setPlain (p, ParameterIds::pedalAMix, 1.0f);
    setPlain (p, ParameterIds::pedalBBypass, 1.0f);
    installTestModels (p, true, rate, block, modelThatOutputsOnlyNaN);
}
} // namespace

// A model whose output goes non-finite is silenced at once and rebuilt by the
// loader from its profile, and the new model is not rebuilt again. The audio
// thread does not wake the loader, and the loader's clock stands still: the
// rebuild is found by the loader's own next look, with no wait. In audio
// time, counted in blocks, the pedal is silent in the block where its model
// went bad and plays again in the first block after the rebuild.
TEST (ProcessingChain, AModelThatGoesBadIsRebuiltAtTheLoadersNextLook)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;

    processortest::LoaderWatch loader;
    TolmeravinAudioProcessor p;
    loader.attach (p);
    prepareWithBrokenPedalA (p, rate, block);
    const auto* broken = processortest::modelA (p, 0);

    int blockIndex = 0;
    const auto runBlock = [&]
    {
        auto b = sineBuffer (2, block, rate, 220.0, 0.3f, blockIndex++ * block);
        process (p, b);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                EXPECT_TRUE (std::isfinite (b.getSample (c, i)));

        return peakOf (b, 0);
    };

    // The loader sits in its idle wait, with nothing left to wake it.
    ASSERT_TRUE (loader.waitForIdleLooks());

    EXPECT_LT (runBlock(), 0.01f) << "the block in which the model goes bad is silent";

    ASSERT_TRUE (processortest::waitUntil ([&] { return processortest::modelA (p, 0) != broken; }))
        << "the loader never looked again, or waited for its clock";
    EXPECT_GT (runBlock(), 0.01f) << "the first block after the rebuild plays";
    EXPECT_EQ (p.loadedProfileA.load(), p.requestedProfileA.load());

    // The rebuilt model stays: one failure, one rebuild, however much time passes.
    const auto* rebuilt = processortest::modelA (p, 0);
    runBlock();
    loader.nowMs += 10000;
    ASSERT_TRUE (loader.waitForIdleLooks());
    EXPECT_EQ (processortest::modelA (p, 0), rebuilt);
}

// Rendering offline, the rebuild of a model that went bad is in place for
// the next block, however slow the loader: the pedal is silent in the block
// where its model went bad and plays again in the one after it.
TEST (ProcessingChain, OfflineAModelThatGoesBadIsRebuiltForTheNextBlock)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;

    TolmeravinAudioProcessor p;
    p.loaderPairBuiltForTests = [] (TolmeravinAudioProcessor::ModelPair&) { std::this_thread::sleep_for (std::chrono::milliseconds (150)); };
    p.setNonRealtime (true);
    prepareWithBrokenPedalA (p, rate, block);

    // On another thread, which must return within its own limit; a release
    // ends any wait of a block that does not, so that a failing test ends.
    float peaks[2] {};
    auto blocks = std::async (std::launch::async, [&] {
        for (int k = 0; k < 2; ++k)
        {
            auto b = sineBuffer (2, block, rate, 220.0, 0.3f, k * block);
            process (p, b);
            peaks[k] = peakOf (b, 0);
        }
    });

    const bool returned = blocks.wait_for (std::chrono::seconds (60)) == std::future_status::ready;
    if (! returned)
        p.releaseResources();
    blocks.wait();
    ASSERT_TRUE (returned) << "an offline block never returned";

    EXPECT_LT (peaks[0], 0.01f) << "the block in which the model goes bad is silent";
    EXPECT_GT (peaks[1], 0.01f) << "the next block plays the rebuilt model";
}

// A pedal whose rebuilt model goes bad again is rebuilt less and less often,
// on the loader's clock, which the test moves: each rebuild waits twice as
// long as the one before, from 250 ms up to 4 s. A profile change still
// builds at once, whatever the wait, and plays.
TEST (ProcessingChain, AModelThatKeepsGoingBadIsRebuiltLessAndLessOften)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;

    std::atomic<bool> buildBadModels { true };
    std::atomic<int> rebuilds { 0 };

    processortest::LoaderWatch loader;
    TolmeravinAudioProcessor p;
    loader.attach (p);
    p.loaderPairBuiltForTests = [&] (TolmeravinAudioProcessor::ModelPair& pair)
    {
        if (! buildBadModels.load())
            return;

        ++rebuilds;
        for (auto& model : pair)
        {
            model = std::make_unique<ResamplingNAM> (modelThatOutputsOnlyNaN(), rate);
            model->Reset (rate, block);
        }
    };

    prepareWithBrokenPedalA (p, rate, block);
    ASSERT_TRUE (loader.waitForIdleLooks());
    const auto start = loader.nowMs.load();

    // At each time, a block runs (a model new since the last one goes bad in
    // it), then the loader looks; by then it has rebuilt this often.
    const struct
    {
        std::uint32_t atMs;
        int rebuilds;
    } steps[] = {
        { 0, 1 },        { 249, 1 },     { 250, 2 },     { 749, 2 },     { 750, 3 },
        { 1749, 3 },     { 1750, 4 },    { 3749, 4 },    { 3750, 5 },    { 7749, 5 },
        { 7750, 6 },     { 11749, 6 },   { 11750, 7 },
    };

    for (const auto& step : steps)
    {
        loader.nowMs = start + step.atMs;
        auto b = sineBuffer (2, block, rate, 220.0, 0.3f);
        process (p, b);
        ASSERT_TRUE (loader.waitForIdleLooks());
        EXPECT_EQ (rebuilds.load(), step.rebuilds) << "at " << step.atMs << " ms";
    }

    // A profile change builds at once, whatever the wait, and plays.
    buildBadModels = false;
    setPlain (p, ParameterIds::pedalAProfile, 5.0f);
    ASSERT_TRUE (processortest::waitUntil ([&] { return p.loadedProfileA.load() == 5; }));

    auto b = sineBuffer (2, block, rate, 220.0, 0.3f);
    process (p, b);
    EXPECT_GT (peakOf (b, 0), 0.01f);
}
