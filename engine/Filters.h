#pragma once

// The chain's own filter sections.

// Second-order high-pass, direct form I, double precision: the "tight" filter
// and the 20 Hz filter on the output. In double its rounding stays far below
// the float output's own, and its state after a steady input is the same
// whatever came before, to well below one float step.
struct HighPassBiquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0;
    double a1 = 0.0, a2 = 0.0;
    double x1 = 0.0, x2 = 0.0;
    double y1 = 0.0, y2 = 0.0;

    // RBJ cookbook high-pass; the state is left alone. A rate <= 0 changes nothing.
    void setHighPass (double sampleRate, double cutoff, double q) noexcept;

    // In place. A state that went non-finite is cleared at the end of the
    // block, and the non-finite samples it produced become 0.
    void process (double* samples, int n) noexcept;
    // As process(), on single-precision samples.
    void process (float* samples, int n) noexcept;
    void reset() noexcept;

private:
    double processSample (double x) noexcept
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    bool hasFiniteState() const noexcept;

    template <typename Sample>
    void processInPlace (Sample* samples, int n) noexcept;
};

// Second-order section, transposed direct form II, single precision: one stage
// of the tone stack.
struct ToneBiquad
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f;
    float a1 = 0.0f, a2 = 0.0f;
    float s1 = 0.0f, s2 = 0.0f;

    // Takes b0, b1, b2, a0, a1, a2 as the framework's coefficient makers return
    // them; the state is left alone.
    void setCoefficients (const float* rawCoefficients) noexcept;
    float processSample (float in) noexcept;
    void reset() noexcept;

    bool hasFiniteState() const noexcept;
};
