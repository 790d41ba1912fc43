#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

// Levels in dB that the audio thread writes and the editor reads. Peaks are
// raised with atomicMaxFloat and taken with an exchange against -60; RMS values
// are plain stores of the latest block's level.
struct MeterValues
{
    std::atomic<float> inputPeakL { -60.0f };
    std::atomic<float> inputPeakR { -60.0f };
    std::atomic<float> outputPeakL { -60.0f };
    std::atomic<float> outputPeakR { -60.0f };
    std::atomic<float> inputRmsL { -60.0f };
    std::atomic<float> inputRmsR { -60.0f };
    std::atomic<float> outputRmsL { -60.0f };
    std::atomic<float> outputRmsR { -60.0f };
};

// Running RMS over a window of the last W samples, carried across blocks.
class RmsMeter
{
public:
    void setWindowLength (std::size_t n);
    float process (const double* x, int n) noexcept;
    float process (const float* x, int n) noexcept;

    std::size_t windowLength() const noexcept { return squares.size(); }

private:
    std::vector<float> squares;
    std::size_t position = 0;
    double sum = 0.0;
};

float peakDecibels (const double* x, int n) noexcept;
float peakDecibels (const float* x, int n) noexcept;
float rmsToDecibels (float rms) noexcept;
float atomicMaxFloat (std::atomic<float>& target, float value) noexcept;
