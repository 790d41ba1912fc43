#pragma once

// The 3-channel passes of A2FastModel<3>, one call per tap over a whole block.
//
// Buffers are channel-planar here: each pointer is one channel's run of n
// consecutive frames, so a pass is plain element-wise arithmetic across frames
// and vectorises without shuffles. Every output keeps its own summation order,
// so the results are the same bit for bit as a frame-by-frame evaluation.
//
// Weight pointers: w[j * 3 + o] is the weight of input channel j into output
// channel o for the tap at hand; the same for the 1x1 mixing m.

namespace nam::wavenet::a2_fast::kernels3
{
// Tap 0: out(o) = ((w[0][o] x0 + bias(o)) + w[1][o] x1) + w[2][o] x2.
void firstTap (float* out0, float* out1, float* out2,
               const float* x0, const float* x1, const float* x2,
               const float* w, const float* bias, int n) noexcept;

// Middle taps: out(o) = ((w[0][o] x0 + out(o)) + w[1][o] x1) + w[2][o] x2.
void middleTap (float* out0, float* out1, float* out2,
                const float* x0, const float* x1, const float* x2,
                const float* w, int n) noexcept;

// Last tap (the current frame), the input mixin, the LeakyReLU, the head-input
// sum and the residual 1x1 update of the stream.
void lastTap (const float* conv0, const float* conv1, const float* conv2,
              const float* x0, const float* x1, const float* x2,
              const float* w, const float* condition, const float* mixin,
              const float* m, const float* mixBias, float slope,
              float* headInput0, float* headInput1, float* headInput2,
              float* stream0, float* stream1, float* stream2, int n) noexcept;

// The 16-tap head: out = (bias + sum over t, then c, of h[t * 3 + c] x_t(c)) * scale.
// x_t(c) is read at ring plane c from frame tapStarts[t] on, n frames.
void head (const float* ring0, const float* ring1, const float* ring2, const int* tapStarts,
           const float* h, float bias, float scale, float* out, int n) noexcept;
} // namespace nam::wavenet::a2_fast::kernels3
