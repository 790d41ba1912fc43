#include <dsp/noise_gate.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace dsp::noise_gate
{
namespace
{
constexpr double fallbackSampleRate = 48000.0;

// The deepest reduction the gate applies (about 1e-10 in gain). It keeps the
// expander's curve finite for silence and for extreme settings.
constexpr double maxReductionDb = -200.0;

// The detector's floor and ceiling. A finite but huge sample must not push
// the mean square to infinity (where it would stay) or hold the gate open for
// seconds; anything above +40 dBFS counts as +40 dBFS.
constexpr double minMeanSquare = 1.0e-20;
constexpr double maxSquare = 1.0e4;

// Slope used when the ratio is 0, negative or not a number: as steep as a
// hard gate.
constexpr double steepestSlope = 1.0e6;

bool sameValue (double a, double b) noexcept
{
    return a == b || (std::isnan (a) && std::isnan (b));
}

// Per-sample step of a ramp that takes `seconds`; instant for 0, negative or
// NaN times, never moving for an infinite one.
double rampStep (double seconds, double rate) noexcept
{
    if (! (seconds > 0.0))
        return 1.0;
    return std::min (1.0, 1.0 / (seconds * rate));
}

double gainFromDb (double db) noexcept
{
    return db == 0.0 ? 1.0 : std::pow (10.0, db / 20.0);
}
} // namespace

TriggerParams::TriggerParams (double timeSeconds, double thresholdDb, double ratioValue,
                              double openTimeSeconds, double holdTimeSeconds, double closeTimeSeconds) noexcept
    : time (timeSeconds),
      threshold (thresholdDb),
      ratio (ratioValue),
      openTime (openTimeSeconds),
      holdTime (holdTimeSeconds),
      closeTime (closeTimeSeconds)
{
}

bool TriggerParams::operator== (const TriggerParams& other) const noexcept
{
    // NaN compares equal to NaN here, so that re-setting the same (bad) value
    // counts as unchanged.
    return sameValue (time, other.time) && sameValue (threshold, other.threshold)
        && sameValue (ratio, other.ratio) && sameValue (openTime, other.openTime)
        && sameValue (holdTime, other.holdTime) && sameValue (closeTime, other.closeTime);
}

//==============================================================================
Trigger::Trigger()
{
    listeners.reserve (4);
    updateCoefficients();
}

void Trigger::Prepare (std::size_t numChannels, std::size_t numFrames)
{
    // Everything is allocated before anything changes: if memory runs out,
    // the trigger stays as it was, sizes and buffers in agreement.
    std::vector<ChannelState> newStates (numChannels, ChannelState {});
    std::vector<std::vector<double>> newReduction (numChannels);
    for (auto& channel : newReduction)
        channel.reserve (numFrames);

    channelStates.swap (newStates);
    gainReduction.swap (newReduction);
    maxFrames = numFrames;
}

void Trigger::SetParams (const TriggerParams& newParams)
{
    if (newParams == params)
        return;
    params = newParams;
    updateCoefficients();
}

void Trigger::SetSampleRate (double newSampleRate)
{
    if (! (newSampleRate > 0.0) || ! std::isfinite (newSampleRate))
        newSampleRate = fallbackSampleRate;
    if (newSampleRate == sampleRate)
        return;
    sampleRate = newSampleRate;
    updateCoefficients();
}

void Trigger::updateCoefficients() noexcept
{
    auto& c = coefficients;

    // Detector: a one-pole average of the squared signal whose time constant
    // is the detector window. No window (0, negative, NaN) follows the signal.
    c.detectorAlpha = params.time > 0.0 ? std::exp (-1.0 / (params.time * sampleRate)) : 0.0;

    // A NaN threshold would make every comparison false; treat it as "never
    // gate". Infinite thresholds are meaningful (never / always below).
    c.thresholdDb = std::isnan (params.threshold) ? -std::numeric_limits<double>::infinity() : params.threshold;
    c.thresholdMeanSquare = std::pow (10.0, c.thresholdDb / 10.0);

    // ratio = dB of input per dB of output below the threshold, so the output
    // falls 1 / ratio dB per dB and the reduction is (1 / ratio - 1) dB per dB.
    // A ratio of 1 or more does not expand.
    if (params.ratio > 0.0)
        c.slope = std::min (steepestSlope, std::max (0.0, 1.0 / params.ratio - 1.0));
    else
        c.slope = steepestSlope;

    c.openStep = rampStep (params.openTime, sampleRate);
    c.closeStep = rampStep (params.closeTime, sampleRate);
    c.holdSamples = params.holdTime > 0.0 ? params.holdTime * sampleRate : 0.0;
}

double Trigger::processSample (ChannelState& channel, double input) const noexcept
{
    const auto& c = coefficients;

    const auto x = std::isfinite (input) ? input : 0.0;
    const auto square = std::min (x * x, maxSquare);
    channel.meanSquare = c.detectorAlpha * channel.meanSquare + (1.0 - c.detectorAlpha) * square;

    if (channel.meanSquare >= c.thresholdMeanSquare)
    {
        // Above the threshold: open, and hold for the full time once it drops.
        channel.holdRemaining = c.holdSamples;
        channel.openness = std::min (1.0, channel.openness + c.openStep);
        channel.state = channel.openness >= 1.0 ? GateState::open : GateState::opening;
    }
    else if (channel.holdRemaining > 0.0)
    {
        // Below, but held: the gate stays open (and finishes opening).
        channel.holdRemaining -= 1.0;
        channel.openness = std::min (1.0, channel.openness + c.openStep);
        channel.state = GateState::holding;
    }
    else
    {
        // Below and released: close towards the expander's reduction for the
        // current level. While above (or held) this value is frozen, so an
        // opening gate ramps from where it was closed.
        const auto levelDb = 10.0 * std::log10 (std::max (channel.meanSquare, minMeanSquare));
        const auto reduction = c.slope * (levelDb - c.thresholdDb);
        channel.closedReductionDb = std::max (maxReductionDb, std::min (0.0, reduction));
        channel.openness = std::max (0.0, channel.openness - c.closeStep);
        channel.state = channel.openness <= 0.0 ? GateState::closed : GateState::closing;
    }

    if (channel.openness >= 1.0)
        return 0.0;
    if (channel.openness <= 0.0)
        return channel.closedReductionDb;

    // Part-way: cross-fade the amplitude between the closed gain and unity, so
    // the open and close times are heard over their whole length.
    const auto closedGain = gainFromDb (channel.closedReductionDb);
    const auto gain = channel.openness + (1.0 - channel.openness) * closedGain;
    return std::max (maxReductionDb, 20.0 * std::log10 (gain));
}

double** Trigger::Process (double** inputs, std::size_t numChannels, std::size_t numFrames)
{
    const auto channels = inputs != nullptr ? std::min (numChannels, channelStates.size()) : std::size_t { 0 };
    const auto storedFrames = std::min (numFrames, maxFrames);

    for (std::size_t ch = 0; ch < gainReduction.size(); ++ch)
    {
        auto& reduction = gainReduction[ch];
        if (ch >= channels)
        {
            reduction.clear();
            continue;
        }

        reduction.resize (storedFrames); // within the reserved capacity
        auto& state = channelStates[ch];
        const double* samples = inputs[ch];

        for (std::size_t i = 0; i < numFrames; ++i)
        {
            const auto r = processSample (state, samples != nullptr ? samples[i] : 0.0);
            if (i < storedFrames)
                reduction[i] = r;
        }
    }

    for (auto* listener : listeners)
        listener->SetGainReductionDB (gainReduction);

    return inputs;
}

const std::vector<std::vector<double>>& Trigger::GetGainReduction() const noexcept
{
    return gainReduction;
}

void Trigger::AddListener (Gain* listener)
{
    if (listener == nullptr || std::find (listeners.begin(), listeners.end(), listener) != listeners.end())
        return;
    listeners.push_back (listener);
}

//==============================================================================
void Gain::Prepare (std::size_t numChannels, std::size_t numFrames)
{
    // As in Trigger::Prepare: allocate first, then take the new buffers.
    std::vector<std::vector<double>> newReduction (numChannels);
    std::vector<std::vector<double>> newOutputs (numChannels);
    std::vector<double*> newPointers (numChannels, nullptr);

    for (std::size_t ch = 0; ch < numChannels; ++ch)
    {
        newReduction[ch].reserve (numFrames);
        newOutputs[ch].assign (numFrames, 0.0);
        newPointers[ch] = newOutputs[ch].data();
    }

    reductionDb.swap (newReduction);
    outputs.swap (newOutputs);
    outputPointers.swap (newPointers);
    maxFrames = numFrames;
}

void Gain::SetGainReductionDB (const std::vector<std::vector<double>>& gainReductionDb)
{
    for (std::size_t ch = 0; ch < reductionDb.size(); ++ch)
    {
        auto& target = reductionDb[ch];
        if (ch >= gainReductionDb.size())
        {
            target.clear();
            continue;
        }

        const auto& source = gainReductionDb[ch];
        const auto frames = std::min (source.size(), maxFrames);
        target.resize (frames); // within the reserved capacity
        std::copy (source.begin(), source.begin() + static_cast<std::ptrdiff_t> (frames), target.begin());
    }
}

double** Gain::Process (double** inputs, std::size_t numChannels, std::size_t numFrames)
{
    const bool fitsStorage = numChannels <= outputs.size() && numFrames <= maxFrames;

    // Too large for our storage: gate the caller's arrays in place and hand
    // them back, so that the caller may read numChannels x numFrames.
    double** result = fitsStorage ? outputPointers.data() : inputs;
    if (result == nullptr)
        return result;

    for (std::size_t ch = 0; ch < numChannels; ++ch)
    {
        const double* in = inputs != nullptr ? inputs[ch] : nullptr;
        double* out = result[ch];
        if (out == nullptr)
            continue;

        // Only a prepared channel has a reduction; any other passes unchanged.
        const std::vector<double>* reduction = ch < reductionDb.size() ? &reductionDb[ch] : nullptr;
        const auto known = reduction != nullptr ? reduction->size() : std::size_t { 0 };
        double heldDb = known > 0 ? (*reduction)[known - 1] : 0.0;

        double lastDb = std::numeric_limits<double>::quiet_NaN();
        double lastGain = 1.0;

        for (std::size_t i = 0; i < numFrames; ++i)
        {
            auto db = i < known ? (*reduction)[i] : heldDb;
            if (! (db <= 0.0)) // positive or NaN: no reduction
                db = 0.0;
            if (db != lastDb)
            {
                lastDb = db;
                lastGain = gainFromDb (db);
            }

            const auto x = in != nullptr ? in[i] : 0.0;
            out[i] = std::isfinite (x) ? x * lastGain : 0.0;
        }
    }

    return result;
}
} // namespace dsp::noise_gate
