#pragma once

// Helpers for tests that drive a whole TolmeravinAudioProcessor.

#include <ParameterIds.h>
#include <PluginProcessor.h>
#include <ResamplingNAM.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cmath>
#include <functional>
#include <mutex>
#include <algorithm>
#include <array>
#include <set>
#include <vector>
#include <thread>

namespace processortest
{
using SyncPoint = TolmeravinAudioProcessor::SyncPoint;

// Polls until pred() holds or the time-out passes; true when it held. The
// time-out only bounds a failing test; passing tests return as soon as the
// condition is met.
template <typename Predicate>
bool waitUntil (Predicate&& pred, std::chrono::milliseconds timeout = std::chrono::seconds (20))
{
    const auto end = std::chrono::steady_clock::now() + timeout;

    while (! pred())
    {
        if (std::chrono::steady_clock::now() > end)
            return pred();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

inline juce::RangedAudioParameter& parameter (TolmeravinAudioProcessor& p, const char* id)
{
    auto* param = p.parameters.getParameter (id);
    jassert (param != nullptr);
    return *param;
}

// Sets a parameter in plain units, as a host's automation would.
inline void setPlain (TolmeravinAudioProcessor& p, const char* id, float plainValue)
{
    auto& param = parameter (p, id);
    param.setValueNotifyingHost (param.convertTo0to1 (plainValue));
}

inline float plain (TolmeravinAudioProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

inline ResamplingNAM* modelA (const TolmeravinAudioProcessor& p, int ch) { return p.pedalAModels[(size_t) ch].load(); }
inline ResamplingNAM* modelB (const TolmeravinAudioProcessor& p, int ch) { return p.pedalBModels[(size_t) ch].load(); }

// The loader's clock and looks under the test's control: the clock stands
// still until the test moves it, and every look in which the loader finds
// nothing due is counted. Attach before the processor is first prepared;
// declare it before the processor, whose loader calls it.
struct LoaderWatch
{
    std::atomic<std::uint32_t> nowMs { 1000 };
    std::atomic<int> idleLooks { 0 };

    void attach (TolmeravinAudioProcessor& p)
    {
        p.loaderClockForTests = [this] { return nowMs.load(); };
        p.syncPointForTests = [this] (TolmeravinAudioProcessor::SyncPoint point)
        {
            if (point == TolmeravinAudioProcessor::SyncPoint::loaderIdle)
                ++idleLooks;
        };
    }

    // Returns once the loader has found nothing due twice more: everything
    // raised before the call has been seen by at least one whole look, which
    // built whatever was due. Nothing but its own poll needs to wake it.
    bool waitForIdleLooks()
    {
        const int target = idleLooks.load() + 2;
        return waitUntil ([&] { return idleLooks.load() >= target; });
    }
};

// Holds a thread at a sync point until the test lets it go. Each armed point
// holds the first thread that reaches it, once; later passes run through.
class Checkpoints
{
public:
    // observe, when given, sees every point first, on the thread that reaches it.
    void attach (TolmeravinAudioProcessor& p, std::function<void (SyncPoint)> observe = {})
    {
        p.syncPointForTests = [this, observe] (SyncPoint point)
        {
            if (observe)
                observe (point);
            reach (point);
        };
    }

    // Arms a point again once it has been reached and released.
    void arm (SyncPoint point)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        armed.insert (point);
        reached.erase (point);
        released.erase (point);
    }

    bool waitUntilReached (SyncPoint point)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::seconds (20), [&] { return reached.count (point) != 0; });
    }

    void release (SyncPoint point)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        released.insert (point);
        changed.notify_all();
    }

    void releaseAll()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        released.insert (armed.begin(), armed.end());
        released.insert (reached.begin(), reached.end());
        changed.notify_all();
    }

    // Lets every thread go and holds none from now on, whatever is armed later.
    void openForGood()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        open = true;
        armed.clear();
        released.insert (reached.begin(), reached.end());
        changed.notify_all();
    }

    // Opens the points for good when it goes out of scope. Declared after
    // the processor, it runs before the processor's destructor stops the
    // loader, so a test that fails while the loader is held does not leave
    // it held there until the destructor gives up on it.
    class OpenAtExit
    {
    public:
        explicit OpenAtExit (Checkpoints& c) : checkpoints (c) {}
        ~OpenAtExit() { checkpoints.openForGood(); }
        OpenAtExit (const OpenAtExit&) = delete;
        OpenAtExit& operator= (const OpenAtExit&) = delete;

    private:
        Checkpoints& checkpoints;
    };

private:
    void reach (SyncPoint point)
    {
        std::unique_lock<std::mutex> lock (mutex);

        if (open || armed.erase (point) == 0)
            return;

        reached.insert (point);
        changed.notify_all();
        // Bounded, so a failing test cannot hang the processor's destructor.
        changed.wait_for (lock, std::chrono::seconds (20), [&] { return released.count (point) != 0; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::set<SyncPoint> armed, reached, released;
    bool open = false;
};

inline bool settled (const TolmeravinAudioProcessor& p)
{
    return p.loadedProfileA.load() == p.requestedProfileA.load()
           && p.loadedProfileB.load() == p.requestedProfileB.load()
           && p.pendingModelRequests.load() == 0;
}

// The buses are stereo and active from the start; a test that disabled them
// enables them again, so that the chain really runs.
// A plucked string on each side, re-plucked every 0.2 s, other notes on the
// right than on the left: a guitar-like test signal.
inline float pluck (int channel, long i, double rate)
{
    const auto period = (long) (0.2 * rate);
    const double t = (double) (i % period) / rate;
    const double f = (channel == 0 ? 110.0 : 146.8) * (1 + (i / period) % 3);
    double v = 0.0;

    for (int h = 1; h <= 5; ++h)
        v += std::sin (2.0 * 3.14159265358979 * f * h * t) / h;

    return (float) (0.3 * v * std::exp (-6.0 * t));
}

inline void enableStereo (TolmeravinAudioProcessor& p)
{
    if (p.getTotalNumInputChannels() == 0)
        p.enableAllBuses();
}

// Runs one host block of a sine through processBlock; true when every output
// sample is finite.

inline bool processSine (TolmeravinAudioProcessor& p, int numChannels, int numSamples, double sampleRate = 48000.0)
{
    enableStereo (p);

    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, 0.25f * (float) std::sin (2.0 * 3.14159265358979 * 220.0 * i / sampleRate));

    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;

    return true;
}
} // namespace processortest

namespace processortest
{
// Both channels of a stretch of the host's timeline.
using Stereo = std::array<std::vector<float>, 2>;

// A parameter change at a sample of the timeline. A host applies it before
// the block that holds that sample.
struct TimelineChange
{
    long sample;
    const char* parameterId;
    float plainValue;
};

// Runs a stereo input through the processor as a host does: blocks from the
// start of the timeline, of the given sizes in turn (cycled), each change
// applied before the block that holds it. Returns the output.
inline Stereo renderTimeline (TolmeravinAudioProcessor& p, const Stereo& input, const std::vector<int>& blockSizes,
                              const std::vector<TimelineChange>& changes = {})
{
    const auto length = (long) input[0].size();
    const int largest = *std::max_element (blockSizes.begin(), blockSizes.end());
    juce::AudioBuffer<float> buffer (2, largest);
    juce::MidiBuffer midi;
    Stereo out { std::vector<float> ((size_t) length), std::vector<float> ((size_t) length) };
    std::size_t nextChange = 0;

    for (long start = 0, b = 0; start < length; ++b)
    {
        const int n = (int) std::min ((long) blockSizes[(size_t) b % blockSizes.size()], length - start);

        for (; nextChange < changes.size() && changes[nextChange].sample < start + n; ++nextChange)
            setPlain (p, changes[nextChange].parameterId, changes[nextChange].plainValue);

        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);
        for (int c = 0; c < 2; ++c)
            std::copy_n (input[(size_t) c].data() + start, n, block.getWritePointer (c));

        p.processBlock (block, midi);

        for (int c = 0; c < 2; ++c)
            std::copy_n (block.getReadPointer (c), n, out[(size_t) c].data() + start);

        start += n;
    }

    return out;
}

// Two of the loudest built-in profiles, one in each pedal: small differences
// in what the first pedal is fed grow large through both.
constexpr int highGainProfileA = 5;
constexpr int highGainProfileB = 17;

// Both pedals on with the high-gain profiles, pedal A fully wet, the gate on
// and the tight filter at the given setting; prepared at the rate for blocks
// of up to maxBlock samples.
inline std::unique_ptr<TolmeravinAudioProcessor> makeHighGainChain (double rate, bool offline, float tight, int maxBlock)
{
    auto p = std::make_unique<TolmeravinAudioProcessor>();
    enableStereo (*p);
    setPlain (*p, ParameterIds::pedalAProfile, (float) highGainProfileA);
    setPlain (*p, ParameterIds::pedalBProfile, (float) highGainProfileB);
    setPlain (*p, ParameterIds::pedalABypass, 0.0f);
    setPlain (*p, ParameterIds::pedalBBypass, 0.0f);
    setPlain (*p, ParameterIds::pedalAMix, 1.0f);
    setPlain (*p, ParameterIds::gateActive, 1.0f);
    setPlain (*p, ParameterIds::tight, tight);
    p->setNonRealtime (offline);
    p->prepareToPlay (rate, maxBlock);
    return p;
}

// Appends `length` samples of the plucked strings (both sides, or the given
// side only, the other silent), from the signal's `from`-th sample on.
inline void appendPluck (Stereo& s, long length, double rate, int onlySide = -1, long from = 0)
{
    for (int c = 0; c < 2; ++c)
        for (long i = 0; i < length; ++i)
            s[(size_t) c].push_back (onlySide < 0 || onlySide == c ? pluck (c, from + i, rate) : 0.0f);
}

inline void appendSilence (Stereo& s, long length)
{
    for (auto& channel : s)
        channel.insert (channel.end(), (size_t) length, 0.0f);
}

// The largest difference between two renders from sample `from` on.
inline float largestDifference (const Stereo& a, const Stereo& b, long from = 0)
{
    float largest = 0.0f;

    for (size_t c = 0; c < 2; ++c)
    {
        if (a[c].size() != b[c].size())
            return INFINITY;

        for (auto i = (size_t) from; i < a[c].size(); ++i)
            largest = std::max (largest, std::abs (a[c][i] - b[c][i]));
    }

    return largest;
}
} // namespace processortest
