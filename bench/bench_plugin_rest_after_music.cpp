// Scans every pair of profiles (pedal A, pedal B) at 44.1 kHz: half a second
// of plucked strings, then exact silence, and prints how long after the
// music each pair comes to rest (its output holds exact zeros from there on),
// at the output's middle and highest gain. A pair that has not rested within
// 12 s of silence is named.

#include <ParameterIds.h>
#include <PluginProcessor.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
constexpr double rate = 44100.0;
constexpr int block = 512;

void setPlain (TolmeravinAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

float pluck (long i)
{
    const auto period = (long) (0.2 * rate);
    const double t = (double) (i % period) / rate;
    const double f = 110.0 * (1 + (i / period) % 3);
    double v = 0.0;

    for (int h = 1; h <= 5; ++h)
        v += std::sin (2.0 * M_PI * f * h * t) / h;

    return (float) (0.3 * v * std::exp (-6.0 * t));
}

// Seconds from the end of the music to the rest, or -1 when there was none.
double secondsToRest (int profileA, int profileB, float outputDb)
{
    TolmeravinAudioProcessor p;
    p.enableAllBuses();
    setPlain (p, ParameterIds::pedalAProfile, (float) profileA);
    setPlain (p, ParameterIds::pedalBProfile, (float) profileB);
    setPlain (p, ParameterIds::pedalABypass, 0.0f);
    setPlain (p, ParameterIds::pedalBBypass, 0.0f);
    setPlain (p, ParameterIds::pedalAMix, 1.0f);
    setPlain (p, ParameterIds::output, outputDb);
    p.setNonRealtime (true);
    p.prepareToPlay (rate, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    const auto musicEnd = (long) (0.5 * rate);
    const auto end = musicEnd + (long) (12.0 * rate);
    std::array<long, 2> runStart { 0, 0 };

    for (long start = 0; start < end; start += block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, start + i < musicEnd ? pluck (start + i + 1) : 0.0f);

        p.processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
        {
            for (int i = 0; i < block; ++i)
            {
                if (buffer.getSample (c, i) != 0.0f)
                    runStart[(size_t) c] = start + i + 1;
            }
        }

        // A second of exact zeros on both sides: both have come to rest.
        const long now = start + block;
        if (now - std::max (runStart[0], runStart[1]) > (long) rate)
            return (double) (std::max (runStart[0], runStart[1]) - musicEnd) / rate;
    }

    return -1.0;
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;

    std::printf ("Rest after music, every pair of profiles at 44.1 kHz (mix 1, tight 0)\n");
    std::printf ("%10s %8s %12s %12s %12s\n", "output dB", "rested", "median s", "latest s", "latest pair");

    for (const float outputDb : { 0.0f, 12.0f })
    {
        std::vector<double> times;
        int latestA = 0, latestB = 0;
        double latest = 0.0;
        std::vector<std::pair<int, int>> never;

        for (int a = 0; a < 20; ++a)
        {
            for (int b = 0; b < 20; ++b)
            {
                const double t = secondsToRest (a, b, outputDb);

                if (t < 0.0)
                {
                    never.emplace_back (a, b);
                    continue;
                }

                times.push_back (t);
                if (t > latest)
                {
                    latest = t;
                    latestA = a;
                    latestB = b;
                }
            }
        }

        std::sort (times.begin(), times.end());
        std::printf ("%10.0f %4d/400 %12.2f %12.2f %7d / %d\n", outputDb, (int) times.size(),
                     times.empty() ? 0.0 : times[times.size() / 2], latest, latestA, latestB);

        for (const auto& [a, b] : never)
            std::printf ("  never rested: A %d, B %d\n", a, b);
    }

    return 0;
}
