#pragma once

// Noise gate: a level detector (Trigger) that turns a multichannel block into a
// per-channel, per-sample gain reduction in dB, and a gain stage (Gain) that
// applies it. Both are sized before use (Prepare) and never allocate while
// processing; blocks larger than the prepared size are still handled (see
// Process). Until Prepare is called they measure nothing and pass audio on.
//
// Below the threshold the gate is a downward expander: a level d dB under the
// threshold is reduced by d * (1 / ratio - 1) dB once the gate has closed.
// Crossing the threshold opens the gate over the open time; after the level
// drops, the gate holds open for the hold time and then closes over the close
// time. Non-finite input samples count as silence in the detector and come
// out of the gain stage as 0.

#include <cstddef>
#include <vector>

namespace dsp::noise_gate
{
struct TriggerParams
{
    TriggerParams() = default;
    TriggerParams (double timeSeconds, double thresholdDb, double ratio,
                   double openTimeSeconds, double holdTimeSeconds, double closeTimeSeconds) noexcept;

    double time = 0.05;       // level detector window, seconds
    double threshold = -60.0; // dB
    double ratio = 0.1;       // downward-expansion slope below the threshold (dB of input per dB of output)
    double openTime = 0.002;  // seconds to open fully
    double holdTime = 0.05;   // seconds to stay open after the level drops
    double closeTime = 0.05;  // seconds to close fully

    bool operator== (const TriggerParams& other) const noexcept;
    bool operator!= (const TriggerParams& other) const noexcept { return ! (*this == other); }
};

class Gain;

class Trigger
{
public:
    Trigger();

    // Sizes the buffers for up to numChannels channels of maxFrames frames.
    void Prepare (std::size_t numChannels, std::size_t maxFrames);

    // Setting the parameters or the rate never resets the gate's state; new
    // values take effect from the next sample. A rate that is not a positive
    // finite number counts as 48000 Hz.
    void SetParams (const TriggerParams& params);
    void SetSampleRate (double sampleRate);

    // Measures the block and computes the gain reduction; returns the input
    // unchanged. Channels beyond the prepared count are ignored. Every frame
    // advances the detector, but only the first maxFrames reductions of a
    // longer block are stored.
    double** Process (double** inputs, std::size_t numChannels, std::size_t numFrames);

    // Per channel, per sample gain reduction in dB (<= 0) of the last block:
    // one vector per prepared channel, holding the stored frames of that
    // channel (empty for a channel the block did not have).
    const std::vector<std::vector<double>>& GetGainReduction() const noexcept;

    void AddListener (Gain* listener);

private:
    // Coefficients derived from the parameters and the rate; recomputed only
    // when either changes, so re-setting them never disturbs the state.
    struct Coefficients
    {
        double detectorAlpha = 0.0;      // one-pole smoothing of the mean square
        double thresholdMeanSquare = 0.0;
        double thresholdDb = 0.0;
        double slope = 0.0;              // dB of reduction per dB below the threshold
        double openStep = 1.0;           // openness gained per sample
        double closeStep = 1.0;          // openness lost per sample
        double holdSamples = 0.0;
    };

    enum class GateState
    {
        closed,
        opening,
        open,
        holding,
        closing
    };

    struct ChannelState
    {
        double meanSquare = 0.0;          // detector output
        double openness = 0.0;            // 0 = closed, 1 = open
        double holdRemaining = 0.0;       // samples left to hold
        double closedReductionDb = 0.0;   // the expander's reduction when fully closed
        GateState state = GateState::closed;
    };

    void updateCoefficients() noexcept;
    double processSample (ChannelState& channel, double input) const noexcept;

    TriggerParams params;
    double sampleRate = 48000.0;
    Coefficients coefficients;
    std::vector<ChannelState> channelStates;
    std::vector<std::vector<double>> gainReduction;
    std::vector<Gain*> listeners;
    std::size_t maxFrames = 0;
};

class Gain
{
public:
    // Sizes the buffers for up to numChannels channels of maxFrames frames.
    void Prepare (std::size_t numChannels, std::size_t maxFrames);

    // Copies the gain reduction into reserved storage (at most the prepared
    // channels and frames).
    void SetGainReductionDB (const std::vector<std::vector<double>>& gainReductionDb);

    // Applies the gain reduction; returns per-channel output arrays owned by
    // the gain stage. A frame beyond the supplied reduction uses the channel's
    // last supplied value (0 dB when none). A block with more channels or
    // frames than prepared is gated in place and the caller's arrays are
    // returned, so reading numChannels x numFrames from the result is safe.
    double** Process (double** inputs, std::size_t numChannels, std::size_t numFrames);

private:
    std::vector<std::vector<double>> reductionDb;
    std::vector<std::vector<double>> outputs;
    std::vector<double*> outputPointers;
    std::size_t maxFrames = 0;
};
} // namespace dsp::noise_gate
