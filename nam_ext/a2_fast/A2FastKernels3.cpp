// The 3-channel passes. Compiled with floating-point contraction off (see
// CMakeLists.txt): a fused multiply-add would round differently from the
// separate product and sum, and the 3-channel model is bit-exact by design.
//
// Each pass is compiled twice, for AVX2 and for the baseline instruction set,
// and the loader picks the one the processor supports. AVX2 alone does not
// allow the compiler to emit FMA, so both variants round the same way.

#include "A2FastKernels3.h"

#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && defined(__linux__) && ! defined(A2_FAST_NO_MULTIVERSION)
    #define A2_FAST_MULTIVERSION __attribute__ ((target_clones ("avx2", "default")))
#else
    #define A2_FAST_MULTIVERSION
#endif

namespace nam::wavenet::a2_fast::kernels3
{
A2_FAST_MULTIVERSION
void firstTap (float* __restrict out0, float* __restrict out1, float* __restrict out2,
               const float* __restrict x0, const float* __restrict x1, const float* __restrict x2,
               const float* w, const float* bias, int n) noexcept
{
    const float w00 = w[0], w01 = w[1], w02 = w[2];
    const float w10 = w[3], w11 = w[4], w12 = w[5];
    const float w20 = w[6], w21 = w[7], w22 = w[8];
    const float b0 = bias[0], b1 = bias[1], b2 = bias[2];

    for (int i = 0; i < n; ++i)
    {
        const float a = x0[i], b = x1[i], c = x2[i];
        out0[i] = ((w00 * a + b0) + w10 * b) + w20 * c;
        out1[i] = ((w01 * a + b1) + w11 * b) + w21 * c;
        out2[i] = ((w02 * a + b2) + w12 * b) + w22 * c;
    }
}

A2_FAST_MULTIVERSION
void middleTap (float* __restrict out0, float* __restrict out1, float* __restrict out2,
                const float* __restrict x0, const float* __restrict x1, const float* __restrict x2,
                const float* w, int n) noexcept
{
    const float w00 = w[0], w01 = w[1], w02 = w[2];
    const float w10 = w[3], w11 = w[4], w12 = w[5];
    const float w20 = w[6], w21 = w[7], w22 = w[8];

    for (int i = 0; i < n; ++i)
    {
        const float a = x0[i], b = x1[i], c = x2[i];
        out0[i] = ((w00 * a + out0[i]) + w10 * b) + w20 * c;
        out1[i] = ((w01 * a + out1[i]) + w11 * b) + w21 * c;
        out2[i] = ((w02 * a + out2[i]) + w12 * b) + w22 * c;
    }
}

A2_FAST_MULTIVERSION
void lastTap (const float* __restrict conv0, const float* __restrict conv1, const float* __restrict conv2,
              const float* __restrict x0, const float* __restrict x1, const float* __restrict x2,
              const float* w, const float* __restrict condition, const float* mixin,
              const float* m, const float* mixBias, float slope,
              float* __restrict headInput0, float* __restrict headInput1, float* __restrict headInput2,
              float* __restrict stream0, float* __restrict stream1, float* __restrict stream2, int n) noexcept
{
    const float w00 = w[0], w01 = w[1], w02 = w[2];
    const float w10 = w[3], w11 = w[4], w12 = w[5];
    const float w20 = w[6], w21 = w[7], w22 = w[8];
    const float mix0 = mixin[0], mix1 = mixin[1], mix2 = mixin[2];
    const float m00 = m[0], m01 = m[1], m02 = m[2];
    const float m10 = m[3], m11 = m[4], m12 = m[5];
    const float m20 = m[6], m21 = m[7], m22 = m[8];
    const float mb0 = mixBias[0], mb1 = mixBias[1], mb2 = mixBias[2];

    for (int i = 0; i < n; ++i)
    {
        const float a = x0[i], b = x1[i], c = x2[i];
        const float u = condition[i];

        const float z0 = (((w00 * a + conv0[i]) + w10 * b) + w20 * c) + u * mix0;
        const float z1 = (((w01 * a + conv1[i]) + w11 * b) + w21 * c) + u * mix1;
        const float z2 = (((w02 * a + conv2[i]) + w12 * b) + w22 * c) + u * mix2;

        // LeakyReLU; NaN and -0 fall through unchanged in value. Both sides are
        // computed so that the choice is a plain select the compiler vectorises.
        const float leak0 = slope * z0, leak1 = slope * z1, leak2 = slope * z2;
        const float a0 = z0 >= 0.0f ? z0 : leak0;
        const float a1 = z1 >= 0.0f ? z1 : leak1;
        const float a2 = z2 >= 0.0f ? z2 : leak2;

        headInput0[i] = a0 + headInput0[i];
        headInput1[i] = a1 + headInput1[i];
        headInput2[i] = a2 + headInput2[i];

        stream0[i] = (((a0 * m00 + mb0) + a1 * m10) + a2 * m20) + stream0[i];
        stream1[i] = (((a0 * m01 + mb1) + a1 * m11) + a2 * m21) + stream1[i];
        stream2[i] = (((a0 * m02 + mb2) + a1 * m12) + a2 * m22) + stream2[i];
    }
}

A2_FAST_MULTIVERSION
void head (const float* ring0, const float* ring1, const float* ring2, const int* tapStarts,
           const float* h, float bias, float scale, float* __restrict out, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] = bias;

    for (int t = 0; t < 16; ++t)
    {
        const float* __restrict r0 = ring0 + tapStarts[t];
        const float* __restrict r1 = ring1 + tapStarts[t];
        const float* __restrict r2 = ring2 + tapStarts[t];
        const float h0 = h[t * 3], h1 = h[t * 3 + 1], h2 = h[t * 3 + 2];

        for (int i = 0; i < n; ++i)
            out[i] = h2 * r2[i] + (h1 * r1[i] + (h0 * r0[i] + out[i]));
    }

    for (int i = 0; i < n; ++i)
        out[i] = out[i] * scale;
}
} // namespace nam::wavenet::a2_fast::kernels3
