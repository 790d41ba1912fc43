// Prints the resampling wrapper's delay at each host rate (as measured, and
// as reported), what measuring it costs the first time a rate comes up, what a
// remembered rate costs, and what the first measurement adds to prepareToPlay.

#include <PluginProcessor.h>
#include <ResamplingNAM.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using Resampler = ResamplingNAM::Resampler;

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

// prepareToPlay at rates no call in this process has asked for yet (the rate
// nudged by a thousandth of a hertz each time), against prepareToPlay at a
// rate it knows; medians of nine.
void preparationCost (TolmeravinAudioProcessor& p, double rate)
{
    std::vector<double> newRate, knownRate;

    for (int i = 1; i <= 9; ++i)
    {
        auto start = Clock::now();
        p.prepareToPlay (rate + 0.001 * i, 512);
        newRate.push_back (millisecondsSince (start));

        start = Clock::now();
        p.prepareToPlay (rate + 0.001 * i, 512);
        knownRate.push_back (millisecondsSince (start));
    }

    std::printf ("%10.0f %12.2f %12.2f %10.2f\n", rate, median (newRate), median (knownRate),
                 median (newRate) - median (knownRate));
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;

    TolmeravinAudioProcessor processor;
    processor.enableAllBuses();
    for (int i = 0; i < 3; ++i)
        processor.prepareToPlay (48000.0, 512); // first-time costs that are not the measurement's

    std::printf ("prepareToPlay (block 512, both pedals built), ms\n");
    std::printf ("%10s %12s %12s %10s\n", "rate", "new rate", "known rate", "added");

    for (const double rate : { 22050.0, 44100.0, 88200.0, 96000.0, 192000.0 })
        preparationCost (processor, rate);

    std::printf ("\nOne wrapper's delay in host samples, and the cost of finding it\n");
    std::printf ("%10s %10s %9s %14s %14s %12s\n", "rate", "measured", "reported", "measuring ms", "first call ms",
                 "known ns");

    for (const double rate : { 8000.0,  11025.0, 13500.0, 14000.0,  16000.0,  22050.0,  32000.0,
                               44100.0, 48000.0, 48001.0, 50000.0,  56000.0,  60000.0,  64000.0,
                               72000.0, 80000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0, 768000.0 })
    {
        std::vector<double> measuring;
        double measured = 0.0;

        for (int i = 0; i < 5; ++i)
        {
            const auto start = Clock::now();
            measured = Resampler::measureDelay (rate);
            measuring.push_back (millisecondsSince (start));
        }

        // The first call at this rate in this process.
        auto start = Clock::now();
        const int reported = Resampler::getLatencySamples (rate);
        const double firstCall = millisecondsSince (start);

        constexpr int calls = 100000;
        int sum = 0;
        start = Clock::now();
        for (int i = 0; i < calls; ++i)
            sum += Resampler::getLatencySamples (rate);
        const double knownNs = 1.0e6 * millisecondsSince (start) / calls;

        std::printf ("%10.0f %10.3f %9d %14.2f %14.2f %12.1f%s\n", rate, measured, reported, median (measuring), firstCall,
                     knownNs, sum == calls * reported ? "" : "  (inconsistent)");
    }

    return 0;
}
