#pragma once

// Noise gate: a level detector (Trigger) that turns a multichannel block into a
// per-channel, per-sample gain reduction in dB, and a gain stage (Gain) that
// applies it. Both are sized before use (Prepare) and never allocate while
// processing blocks within that size.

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

    // Unchanged parameters or rate leave the detector's state alone.
    void SetParams (const TriggerParams& params);
    void SetSampleRate (double sampleRate);

    // Measures the block and computes the gain reduction; returns the input
    // unchanged. Channels or frames beyond the prepared size are ignored.
    double** Process (double** inputs, std::size_t numChannels, std::size_t numFrames);

    // Per channel, per sample gain reduction in dB (<= 0) of the last block.
    const std::vector<std::vector<double>>& GetGainReduction() const noexcept;

    void AddListener (Gain* listener);

private:
    // Implementation details are private to the gate.
    struct ChannelState
    {
        double level = 0.0;      // detector's mean square
        int state = 0;           // closed, opening, open, holding, closing
        double openness = 0.0;   // 0 = closed, 1 = open
        double holdRemaining = 0.0;
    };

    TriggerParams params;
    double sampleRate = 48000.0;
    std::vector<ChannelState> channelStates;
    std::vector<std::vector<double>> gainReduction;
    std::vector<Gain*> listeners;
    std::size_t lastNumFrames = 0;
};

class Gain
{
public:
    // Sizes the buffers for up to numChannels channels of maxFrames frames.
    void Prepare (std::size_t numChannels, std::size_t maxFrames);

    // Copies the gain reduction into reserved storage.
    void SetGainReductionDB (const std::vector<std::vector<double>>& gainReductionDb);

    // Applies the gain reduction; returns per-channel output arrays owned by
    // the gain stage.
    double** Process (double** inputs, std::size_t numChannels, std::size_t numFrames);

private:
    std::vector<std::vector<double>> reductionDb;
    std::vector<std::vector<double>> outputs;
    std::vector<double*> outputPointers;
};
} // namespace dsp::noise_gate
