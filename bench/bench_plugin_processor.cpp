// Runs the processor as a host would (stereo, both pedals on, pedal B not
// bypassed) and prints the share of one core it takes at several rates and
// block sizes, the same with pedal B bypassed as it is by default, and the
// time from a profile change to the new models playing.

#include <ParameterIds.h>
#include <PluginProcessor.h>
#include <ResamplingNAM.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

void setPlain (TolmeravinAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// A plucked-string-like test signal: decaying harmonics, re-plucked every half second.
float guitarSample (long long i, double rate)
{
    const double t = (double) (i % (long long) (rate / 2)) / rate;
    const double f = 110.0 * (1 + (i / (long long) (rate / 2)) % 3);
    double v = 0.0;

    for (int h = 1; h <= 6; ++h)
        v += std::sin (2.0 * M_PI * f * h * t) / h;

    return (float) (0.3 * v * std::exp (-3.0 * t));
}

void fillBlock (juce::AudioBuffer<float>& buffer, long long firstSample, double rate)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const float v = guitarSample (firstSample + i, rate);
        buffer.setSample (0, i, v);
        buffer.setSample (1, i, v);
    }
}

std::unique_ptr<TolmeravinAudioProcessor> makeProcessor (double rate, int block, bool bypassB = false)
{
    auto p = std::make_unique<TolmeravinAudioProcessor>();
    p->enableAllBuses();
    p->prepareToPlay (rate, block);
    setPlain (*p, ParameterIds::pedalABypass, 0.0f);
    setPlain (*p, ParameterIds::pedalBBypass, bypassB ? 1.0f : 0.0f);

    for (size_t c = 0; c < 2; ++c)
        if (p->pedalAModels[c].load() == nullptr || p->pedalBModels[c].load() == nullptr)
            std::printf ("warning: a pedal has no model at %.0f Hz; the figures do not count it\n", rate);

    return p;
}

// Share of one core, in percent, from processing `seconds` of audio as fast as possible.
double coreShare (double rate, int block, double seconds, bool bypassB = false)
{
    auto p = makeProcessor (rate, block, bypassB);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;

    const auto numBlocks = (long long) (seconds * rate / block);
    long long sample = 0;

    // Warm up caches and branch predictors for a second of audio.
    for (long long b = 0; b < (long long) (rate / block); ++b, sample += block)
    {
        fillBlock (buffer, sample, rate);
        p->processBlock (buffer, midi);
    }

    double busy = 0.0;

    for (long long b = 0; b < numBlocks; ++b, sample += block)
    {
        fillBlock (buffer, sample, rate);

        const auto start = Clock::now();
        p->processBlock (buffer, midi);
        busy += std::chrono::duration<double> (Clock::now() - start).count();
    }

    return 100.0 * busy / ((double) numBlocks * block / rate);
}

// Milliseconds from changing pedal A's profile to the first block that ran
// with the new models, with the audio thread paced like a real device.
std::vector<double> switchTimes (double rate, int block)
{
    auto p = makeProcessor (rate, block);
    std::atomic<bool> stop { false };
    std::atomic<ResamplingNAM*> lastPlayed { nullptr };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        const auto period = std::chrono::duration<double> ((double) block / rate);
        auto next = Clock::now();
        long long sample = 0;

        while (! stop.load())
        {
            fillBlock (buffer, sample, rate);
            sample += block;

            // The pointer read before the block is what the block played.
            auto* model = p->pedalAModels[0].load();
            p->processBlock (buffer, midi);
            lastPlayed = model;

            next += std::chrono::duration_cast<Clock::duration> (period);
            std::this_thread::sleep_until (next);
        }
    });

    std::vector<double> times;
    const int profiles[] = { 3, 7, 12, 0, 19, 5, 16, 9 };

    for (const int profile : profiles)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (150));
        auto* before = p->pedalAModels[0].load();
        const auto start = Clock::now();
        setPlain (*p, ParameterIds::pedalAProfile, (float) profile);

        while (lastPlayed.load() == before || lastPlayed.load() == nullptr)
        {
            if (Clock::now() - start > std::chrono::seconds (5))
                break;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }

        times.push_back (std::chrono::duration<double, std::milli> (Clock::now() - start).count());
    }

    stop = true;
    audio.join();
    return times;
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;

    std::printf ("Share of one core (stereo, both pedals on, 20 s of audio per case)\n");
    std::printf ("%10s %8s %10s\n", "rate", "block", "core %");

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        double share512 = 0.0;

        for (const int block : { 512, 64 })
        {
            const double share = coreShare (rate, block, 20.0);
            std::printf ("%10.0f %8d %9.2f%s", rate, block, share, block == 512 ? "\n" : "");

            if (block == 512)
                share512 = share;
            else
                std::printf ("   (%.2fx block 512)\n", share / share512);
        }
    }

    std::printf ("\nPedal B bypassed, as by default (stereo, 20 s of audio per case)\n");
    std::printf ("%10s %8s %10s\n", "rate", "block", "core %");

    for (const double rate : { 44100.0, 48000.0 })
        std::printf ("%10.0f %8d %9.2f\n", rate, 512, coreShare (rate, 512, 20.0, true));

    std::printf ("\nProfile change to new models playing (48 kHz, block 512, paced audio thread)\n");
    auto times = switchTimes (48000.0, 512);
    for (const double t : times)
        std::printf ("  %.1f ms\n", t);

    std::sort (times.begin(), times.end());
    std::printf ("median %.1f ms, worst %.1f ms\n", times[times.size() / 2], times.back());
    return 0;
}
