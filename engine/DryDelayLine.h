#pragma once

#include <array>

// A fixed ring that delays a pedal's dry signal by the pedal's latency, so the
// dry and wet paths line up. length 0 passes the signal through.
struct DryDelayLine
{
    static constexpr int capacity = 4096;

    std::array<double, capacity> samples {};
    int length = 0;
    int position = 0;

    // Clears the ring and sets a new delay (clamped to 0..capacity).
    void setLength (int newLength) noexcept;

    // Delays n samples from input into output (the two may not overlap partially;
    // they may be the same array).
    void process (const double* input, double* output, int n) noexcept;
};

// Delays the host's signal by the whole chain's latency (both pedals' dry
// delays) while the host bypasses the plug-in. Single precision, so the
// bypassed signal is the input exactly, only later.
struct BypassDelayLine
{
    static constexpr int capacity = 2 * DryDelayLine::capacity;

    std::array<float, capacity> samples {};
    int length = 0;
    int position = 0;

    // Clears the ring and sets a new delay (clamped to 0..capacity).
    void setLength (int newLength) noexcept;

    // Delays n samples in place.
    void process (float* samples, int n) noexcept;

    // Feeds n samples without producing output, so that the line is current
    // when the host switches to bypass.
    void push (const float* input, int n) noexcept;
};
