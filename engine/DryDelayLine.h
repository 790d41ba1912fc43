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
