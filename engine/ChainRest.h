#pragma once

#include <array>
#include <cstdint>

// When each channel of the chain may come to rest on exact silence, and
// where it starts again. A channel that rests plays exact zeros and moves no
// stage until its input sounds again; every count here runs sample by
// sample, so where a channel rests depends on its input alone, never on how
// the host cuts its blocks.
//
// A channel may come to rest just after a sample at which all of these hold:
// - its input has been exact silence for the settling time;
// - the samples the chain has played since the preparation are a whole
//   number of check lengths (whole resampler periods), so that every
//   resampler stands where a fresh one stands;
// - its output has stayed within outputLimit for the whole last check
//   interval (holding zeros after it then steps by no more than that);
// - what the models still hear of the music is negligible (the caller's
//   word for it).
//
// The chain's sample count is one for both channels: it runs while either
// channel runs, and a channel resting alone keeps its resamplers turning
// with it, so both stay on one grid of model samples.
class ChainRest
{
public:
    // How long silence runs before a channel may rest: the longest settling
    // in the chain. The gate closes within 60 ms (10 ms hold, 50 ms close); a
    // model forgets what it heard within its receptive field (6347 samples at
    // 48 kHz, 132 ms, for the built-in profiles), so pedal B, which hears
    // pedal A's tail, is settled after 265 ms; the resamplers' and tone
    // stages' filters settle within milliseconds; the 20 Hz output high-pass
    // then takes the remaining 235 ms to come within 1e-9 of zero.
    static constexpr double settleSeconds = 0.5;

    // The bound the output keeps for a whole check interval before a channel
    // rests. The models rest at zero, so what remains after the settling
    // time is float rounding of the music's last traces, far below it; the
    // bound is the largest step into the rest: far below hearing, and below
    // half the least step of a 24-bit export (6e-8), which rounds it away.
    static constexpr float outputLimit = 1.0e-8f;

    // Host samples after which host and model samples line up again (147 at
    // 44.1 kHz, 1 at 48 kHz); 0 at a rate that is not a whole number of
    // hertz, or outside the usable rates, which never lines up.
    static std::int64_t resamplerPeriod (double rate) noexcept;
    // settleSeconds at the rate, rounded up to whole resampler periods.
    static std::int64_t settleLength (double rate) noexcept;
    // Check points come every checkLength samples played: whole resampler
    // periods, at least 256 samples.
    static std::int64_t checkLength (double rate) noexcept;

    ChainRest() noexcept { prepare (44100.0); }

    // Counts from nothing at the rate, both channels running.
    void prepare (double rate) noexcept;

    bool isResting (int channel) const noexcept { return resting[(std::size_t) channel]; }
    void rest (int channel) noexcept { resting[(std::size_t) channel] = true; }
    // The channel's first sound: it runs from here and counts afresh.
    void start (int channel) noexcept;

    // The end of a running channel's next stretch: just after its next check
    // point within [from, to), or `to`. Changes nothing.
    int findCheckPoint (int channel, const float* input, int from, int to) const noexcept;

    // A running channel's input over a stretch, before the chain overwrites it.
    void followInput (int channel, const float* input, int numSamples) noexcept;
    // The chain played a stretch (either channel ran).
    void advance (int numSamples) noexcept { played += numSamples; }
    // A running channel's output over the stretch just played.
    void followOutput (int channel, const float* output, int numSamples) noexcept;

    // Whether a running channel, after the stretch followed last, may rest.
    bool mayRest (int channel, bool modelsHearSilence) const noexcept;

private:
    bool isCheckPoint (std::int64_t silent, std::int64_t playedSoFar) const noexcept;

    std::int64_t settleSamples = 1;
    std::int64_t checkSamples = 256;
    std::int64_t played = 0;
    // Per channel: samples of exact silence at the input, and output samples
    // within outputLimit, each up to the last sample played.
    std::array<std::int64_t, 2> silentInput { 0, 0 };
    std::array<std::int64_t, 2> quietOutput { 0, 0 };
    std::array<bool, 2> resting { false, false };
};
