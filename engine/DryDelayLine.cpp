/*
 * Two rings that delay audio by length samples: per sample, the slot at position, written length
 * samples earlier, is read, the new sample is stored there, and position steps on, wrapping at
 * length. setLength clears the ring, so the first length outputs after it are zeros.
 */
#include "DryDelayLine.h"

#include <algorithm>

void DryDelayLine::setLength (int newLength) noexcept
{
    samples.fill (0.0);
    length = std::clamp (newLength, 0, capacity);
    position = 0;
}

void DryDelayLine::process (const double* input, double* output, int n) noexcept
{
    if (length == 0)
    {
        if (input != output)
            std::copy (input, input + std::max (0, n), output);
        return;
    }

    // Read the oldest slot, then overwrite it with the newest sample; the
    // input sample is taken first so input and output may be the same array.
    for (int i = 0; i < n; ++i)
    {
        const double v = input[i];
        // With length 3, sample i comes out as input i - 3.
        const double y = samples[(size_t) position];
        samples[(size_t) position] = v;

        if (++position >= length)
            position = 0;

        output[i] = y;
    }
}

void BypassDelayLine::setLength (int newLength) noexcept
{
    samples.fill (0.0f);
    length = std::clamp (newLength, 0, capacity);
    position = 0;
}

void BypassDelayLine::process (float* inOut, int n) noexcept
{
    if (length == 0)
        return;

    for (int i = 0; i < n; ++i)
    {
        const float v = inOut[i];
        inOut[i] = samples[(size_t) position];
        samples[(size_t) position] = v;

        if (++position >= length)
            position = 0;
    }
}

void BypassDelayLine::push (const float* input, int n) noexcept
{
    if (length == 0)
        return;

    for (int i = 0; i < n; ++i)
    {
        // Writes and steps as process does, so the delay holds when process resumes.
        samples[(size_t) position] = input[i];

        if (++position >= length)
            position = 0;
    }
}
