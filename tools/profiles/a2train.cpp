// Fast trainer for the 3-channel A2 WaveNet: hand-written forward and
// backward passes with Adam, several times cheaper per step than the PyTorch
// graph on a busy CPU. train.py compiles it with g++ when available and
// falls back to PyTorch otherwise. Weights travel as raw float32 in the model
// file's weight order.
//
//   a2train train X Y XV YV W0 WOUT minutes maxSteps lrMax seed batch seg stopEsr
//   a2train grad  X Y W GOUT      (loss gradient on the whole of X, for tests)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace
{
// Trains the weights of a stacked dilated-convolution network with three channels on raw float32
// audio. It can also report the loss gradient for a whole input file. Weights live in one flat
// vector whose offsets come from Layout. forward fills a Work with every stream and pre-activation
// of a segment, and backward must run next on the same Work and input, because it reads those
// saved values. In training, each step sums the gradients over a random batch of segments, clips
// them, applies Adam, and checks validation ESR every 200 steps. Only the best validated weights
// are written out.
constexpr int C = 3;
// Number of convolution layers; KS and DS hold one kernel size and one dilation per layer.
constexpr int L = 23;
// Tap count of the output head, which looks at HK consecutive samples of the summed activations.
constexpr int HK = 16;
constexpr int KS[L] = { 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6 };
constexpr int DS[L] = { 1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239 };
// Negative-side slope of the leaky activation used in forward and mirrored in backward.
constexpr float SLOPE = 0.01f;

// Number of input samples a valid convolution loses, e.g. K=6, d=239 gives 5*239 = 1195.
int lookBack (int l) { return (KS[l] - 1) * DS[l]; }

int history()
{
    // Total receptive field minus one: the layer look-backs sum to 6331, plus 15 for the head,
    // giving 6346. A segment of n samples yields n - 6346 outputs.
    int h = HK - 1;
    for (int l = 0; l < L; ++l)
        h += lookBack (l);
    return h;
}

// Offsets of each block in the flat weight vector (file order).
struct Layout
{
    int rechannel = 0;
    int conv[L], bias[L], mix[L], w1[L], b1[L];
    int head = 0, headBias = 0, headScale = 0, total = 0;
    // Lays blocks out in the order rechannel gains, then per layer conv, bias, mix, w1, b1, then
    // head, head bias, head scale. Each layer holds 9K+18 floats, so the total is 3 + 21*72 +
    // 2*153 + 48 + 2 = 1871.
    Layout()
    {
        int p = C;
        for (int l = 0; l < L; ++l)
        {
            conv[l] = p; p += C * C * KS[l];
            bias[l] = p; p += C;
            mix[l] = p; p += C;
            w1[l] = p; p += C * C;
            b1[l] = p; p += C;
        }
        head = p; p += C * HK;
        headBias = p++;
        headScale = p++;
        total = p;
    }
};
// A single shared instance; every weight and gradient index in the file goes through it.
const Layout lay;

std::vector<float> readF32 (const char* path)
{
    FILE* f = std::fopen (path, "rb");
    if (! f) { std::perror (path); std::exit (2); }
    std::fseek (f, 0, SEEK_END);
    // The sample count is the byte size divided by 4, and a trailing partial float is dropped. Any
    // open or read failure ends the process with exit code 2.
    long n = std::ftell (f) / 4;
    std::fseek (f, 0, SEEK_SET);
    std::vector<float> v ((size_t) n);
    if (std::fread (v.data(), 4, (size_t) n, f) != (size_t) n) { std::perror (path); std::exit (2); }
    std::fclose (f);
    return v;
}

// Writes the raw float bytes with no header, matching what readF32 expects.
void writeF32 (const char* path, const std::vector<float>& v)
{
    FILE* f = std::fopen (path, "wb");
    std::fwrite (v.data(), 4, v.size(), f);
    std::fclose (f);
}

// Work space for one segment; channel-major rows.
struct Work
{
    // Input length the buffers are currently sized for; size() compares against it to skip
    // reallocation.
    int tin = 0;
    std::vector<float> s[L + 1]; // layer inputs (s[L] unused)
    std::vector<float> z[L];     // pre-activations
    std::vector<float> hin;      // summed activations on the final timeline
    // ds, dsNext and ga are sized for the full input length n and then reused with each layer's
    // shorter row stride. dzp holds zero-padded rows of dz.
    std::vector<float> ds, dsNext, ga, dhin, y, dzp;

    void size (int n)
    {
        // Buffers keep their size between calls with the same n. Validation uses its own Work so
        // that training segments do not force a reallocation every step.
        if (n == tin) return;
        tin = n;
        int len = n;
        for (int l = 0; l < L; ++l)
        {
            s[l].assign ((size_t) C * len, 0.0f);
            // Each layer's output row is shorter than its input by that layer's look-back, so z[l]
            // and s[l+1] share length len - lookBack(l).
            len -= lookBack (l);
            z[l].assign ((size_t) C * len, 0.0f);
        }
        hin.assign ((size_t) C * len, 0.0f);
        dhin.assign ((size_t) C * len, 0.0f);
        ds.assign ((size_t) C * n, 0.0f);
        dsNext.assign ((size_t) C * n, 0.0f);
        ga.assign ((size_t) C * n, 0.0f);
        dzp.assign ((size_t) C * (n + 2 * 2000), 0.0f);
        // After all layers, len equals n minus the total look-back, and the head removes HK-1 more
        // samples.
        y.assign ((size_t) (len - (HK - 1)), 0.0f);
    }
};


// One tap of a 3x3 convolution over n samples: y_o += sum_j w[o][j] x_j.
// Separate restrict parameters let the compiler vectorise across time.
void tapPass (const float* __restrict__ x0, const float* __restrict__ x1, const float* __restrict__ x2,
              float* __restrict__ y0, float* __restrict__ y1, float* __restrict__ y2, int n,
              float w00, float w01, float w02, float w10, float w11, float w12,
              float w20, float w21, float w22)
{
    // Accumulates into y rather than overwriting it, so callers must initialise y first.
    for (int t = 0; t < n; ++t)
    {
        const float a = x0[t], b = x1[t], c = x2[t];
        y0[t] += w00 * a + w01 * b + w02 * c;
        y1[t] += w10 * a + w11 * b + w12 * c;
        y2[t] += w20 * a + w21 * b + w22 * c;
    }
}

// The three convolution passes, one variant per kernel size so the tap loop
// unrolls and the time loop vectorises (all taps and channels per sample).
template <int K>
void convForward (const float* s, int len, int d, const float* wConv, const float* bias, const float* mix,
                  const float* uo, float* z, int lo)
{
    // Copies the weights from file order [o][j][k] into a local array so the tap loop reads them
    // as constants.
    float W[C][C][K];
    for (int o = 0; o < C; ++o)
        for (int j = 0; j < C; ++j)
            for (int k = 0; k < K; ++k)
                W[o][j][k] = wConv[(o * C + j) * K + k];
    // Rows are channel-major: channel c of the input starts at c*len, and channel c of the output
    // starts at c*lo.
    const float* __restrict__ s0 = s;
    const float* __restrict__ s1 = s + len;
    const float* __restrict__ s2 = s + 2 * (size_t) len;
    float* __restrict__ z0 = z;
    float* __restrict__ z1 = z + lo;
    float* __restrict__ z2 = z + 2 * (size_t) lo;
    const float b0 = bias[0], b1 = bias[1], b2 = bias[2], m0 = mix[0], m1 = mix[1], m2 = mix[2];
    // Starts each output at its bias plus a per-channel gain times the raw input sample at the
    // same global time as that output.
    for (int t = 0; t < lo; ++t)
    {
        const float u = uo[t];
        z0[t] = b0 + m0 * u;
        z1[t] = b1 + m1 * u;
        z2[t] = b2 + m2 * u;
    }
    // one pass per tap: three input rows in, three output rows updated
    for (int k = 0; k < K; ++k)
    {
        const float w00 = W[0][0][k], w01 = W[0][1][k], w02 = W[0][2][k];
        const float w10 = W[1][0][k], w11 = W[1][1][k], w12 = W[1][2][k];
        const float w20 = W[2][0][k], w21 = W[2][1][k], w22 = W[2][2][k];
        // Tap k reads input sample t + k*d, so output t ends at input t + lb, the newest tap.
        tapPass (s0 + k * d, s1 + k * d, s2 + k * d, z0, z1, z2, lo, w00, w01, w02, w10, w11, w12, w20, w21, w22);
    }
}

// ds[j][p] += sum over o, k of W[o][j][k] dz[o][p - k d]; dzp rows are dz
// with lb zeros on both sides (row length len + lb).
template <int K>
void convBackwardInput (const float* dzp, int d, const float* wConv, float* ds, int len, int lb)
{
    float W[C][C][K];
    for (int o = 0; o < C; ++o)
        for (int j = 0; j < C; ++j)
            for (int k = 0; k < K; ++k)
                W[o][j][k] = wConv[(o * C + j) * K + k];
    // Padded row length: lb leading zeros, lo gradient values, then lb trailing zeros, because lo
    // + 2*lb = len + lb.
    const int rl = len + lb;
    const float* __restrict__ p0 = dzp + lb;
    const float* __restrict__ p1 = dzp + rl + lb;
    const float* __restrict__ p2 = dzp + 2 * (size_t) rl + lb;
    float* __restrict__ g0 = ds;
    float* __restrict__ g1 = ds + len;
    float* __restrict__ g2 = ds + 2 * (size_t) len;
    // For p in [0, len), p - k*d spans from -lb to len-1, and the padding turns every out-of-range
    // dz index into a zero read.
    for (int k = 0; k < K; ++k)
    {
        const float w00 = W[0][0][k], w01 = W[0][1][k], w02 = W[0][2][k];
        const float w10 = W[1][0][k], w11 = W[1][1][k], w12 = W[1][2][k];
        const float w20 = W[2][0][k], w21 = W[2][1][k], w22 = W[2][2][k];
        // transposed weights: input gradient row j collects W[o][j][k] dz_o
        tapPass (p0 - k * d, p1 - k * d, p2 - k * d, g0, g1, g2, len, w00, w10, w20, w01, w11, w21, w02, w12, w22);
    }
}

// grad of W[o][j][k] += sum_t dz[o][t] s[j][t + k d]; float partial sums per
// 4096-sample chunk, double across chunks.
template <int K>
void convBackwardWeights (const float* dz, int lo, const float* s, int len, int d, double* g)
{
    const float* s0 = s;
    const float* s1 = s + len;
    const float* s2 = s + 2 * (size_t) len;
    const float* d0 = dz;
    const float* d1 = dz + lo;
    const float* d2 = dz + 2 * (size_t) lo;
    for (int k = 0; k < K; ++k)
    {
        double tot[C][C] = {};
        // Summing in float within 4096-sample chunks keeps the inner loop fast. The chunk totals
        // then go into double, which limits rounding error on long segments.
        for (int c0 = 0; c0 < lo; c0 += 4096)
        {
            const int c1 = std::min (lo, c0 + 4096);
            float a00 = 0, a01 = 0, a02 = 0, a10 = 0, a11 = 0, a12 = 0, a20 = 0, a21 = 0, a22 = 0;
            const int off = k * d;
            for (int t = c0; t < c1; ++t)
            {
                const float x0 = s0[t + off], x1 = s1[t + off], x2 = s2[t + off];
                const float e0 = d0[t], e1 = d1[t], e2 = d2[t];
                a00 += e0 * x0; a01 += e0 * x1; a02 += e0 * x2;
                a10 += e1 * x0; a11 += e1 * x1; a12 += e1 * x2;
                a20 += e2 * x0; a21 += e2 * x1; a22 += e2 * x2;
            }
            tot[0][0] += a00; tot[0][1] += a01; tot[0][2] += a02;
            tot[1][0] += a10; tot[1][1] += a11; tot[1][2] += a12;
            tot[2][0] += a20; tot[2][1] += a21; tot[2][2] += a22;
        }
        for (int o = 0; o < C; ++o)
            for (int j = 0; j < C; ++j)
                g[(o * C + j) * K + k] += tot[o][j];
    }
}

// Output for u[0..n) (n - history() samples), valid convolutions.
void forward (const float* w, const float* u, int n, Work& wk)
{
    // Writes the output for the last forward into wk.y. backward later reuses wk.s, wk.z and
    // wk.hin from this call.
    wk.size (n);
    int len = n, g = 0;
    for (int c = 0; c < C; ++c)
        for (int t = 0; t < n; ++t)
            wk.s[0][(size_t) c * n + t] = u[t] * w[lay.rechannel + c];
    // Combined look-back of all layers. Layer outputs are placed on a global timeline where sample
    // 0 is u[0], and the final timeline starts at G.
    const int G = history() - (HK - 1);
    const int lf = n - G;
    std::fill (wk.hin.begin(), wk.hin.end(), 0.0f);
    for (int l = 0; l < L; ++l)
    {
        const int K = KS[l], d = DS[l], lb = lookBack (l), lo = len - lb;
        const float* s = wk.s[l].data();
        float* z = wk.z[l].data();
        // Raw input aligned to this layer's output: output t sits at global time g + lb + t.
        const float* uo = u + g + lb;
        if (K == 6)
            convForward<6> (s, len, d, w + lay.conv[l], w + lay.bias[l], w + lay.mix[l], uo, z, lo);
        else
            convForward<15> (s, len, d, w + lay.conv[l], w + lay.bias[l], w + lay.mix[l], uo, z, lo);
        // activation into head input and the next stream
        const int hoff = (g + lb) - G; // global start of this output minus head timeline start
        float* sn = (l + 1 < L) ? wk.s[l + 1].data() : nullptr;
        for (int o = 0; o < C; ++o)
        {
            float* ho = wk.hin.data() + (size_t) o * lf;
            const float* zo = z + (size_t) o * lo;
            // Earlier layers produce longer outputs that start before G, so their first -hoff
            // samples fall outside the head timeline and are dropped.
            const int t0 = std::max (0, -hoff);
            for (int t = t0; t < lo; ++t)
            {
                const float v = zo[t];
                ho[t + hoff] += v >= 0.0f ? v : SLOPE * v;
            }
        }
        if (sn)
        {
            for (int o = 0; o < C; ++o)
            {
                float* so = sn + (size_t) o * lo;
                // The residual path takes the input stream shifted by lb, so it matches the
                // output's time alignment before the mixed activations are added.
                const float* sp = s + (size_t) o * len + lb;
                const float b1 = w[lay.b1[l] + o];
                for (int t = 0; t < lo; ++t)
                    so[t] = sp[t] + b1;
                for (int j = 0; j < C; ++j)
                {
                    const float m = w[lay.w1[l] + o * C + j];
                    const float* zj = z + (size_t) j * lo;
                    for (int t = 0; t < lo; ++t)
                    {
                        const float v = zj[t];
                        so[t] += m * (v >= 0.0f ? v : SLOPE * v);
                    }
                }
            }
        }
        g += lb;
        len = lo;
    }
    // Example: with n = seg + 6346, lf = seg + 15 and ny = seg.
    const int ny = lf - (HK - 1);
    // The head sums the 16-tap filter over all channels, adds the bias, and then multiplies the
    // whole result by headScale.
    const float scale = w[lay.headScale];
    for (int t = 0; t < ny; ++t)
        wk.y[t] = w[lay.headBias];
    for (int c = 0; c < C; ++c)
        for (int k = 0; k < HK; ++k)
        {
            const float h = w[lay.head + c * HK + k];
            const float* hc = wk.hin.data() + (size_t) c * lf + k;
            for (int t = 0; t < ny; ++t)
                wk.y[t] += h * hc[t];
        }
    for (int t = 0; t < ny; ++t)
        wk.y[t] *= scale;
}

// Adds d(loss)/dw to grad, where dy = d(loss)/d(output) for the last forward.
void backward (const float* w, const float* u, int n, Work& wk, const float* dy, double* grad)
{
    const int G = history() - (HK - 1);
    const int lf = n - G, ny = lf - (HK - 1);
    const float scale = w[lay.headScale];
    // Gradient through the scale multiply. No gradient is produced for headScale itself.
    std::vector<float> dp (dy, dy + ny);
    for (auto& v : dp) v *= scale;
    {
        double sb = 0;
        for (int t = 0; t < ny; ++t) sb += dp[t];
        // The bias appears in every output before scaling, so its gradient is the sum of dp.
        grad[lay.headBias] += sb;
    }
    std::fill (wk.dhin.begin(), wk.dhin.end(), 0.0f);
    for (int c = 0; c < C; ++c)
        for (int k = 0; k < HK; ++k)
        {
            const float* hc = wk.hin.data() + (size_t) c * lf + k;
            float* dh = wk.dhin.data() + (size_t) c * lf + k;
            const float h = w[lay.head + c * HK + k];
            double acc = 0;
            for (int t = 0; t < ny; ++t)
            {
                acc += (double) (dp[t] * hc[t]);
                dh[t] += h * dp[t];
            }
            grad[lay.head + c * HK + k] += acc;
        }
    // stream lengths
    int lens[L + 1], gs[L + 1];
    lens[0] = n; gs[0] = 0;
    // lens[l] is the length of stream l and gs[l] is its global start, repeating the bookkeeping
    // that forward did with len and g.
    for (int l = 0; l < L; ++l) { lens[l + 1] = lens[l] - lookBack (l); gs[l + 1] = gs[l] + lookBack (l); }
    bool haveNext = false; // the final stream has no consumer
    for (int l = L - 1; l >= 0; --l)
    {
        const int K = KS[l], d = DS[l], lb = lookBack (l), len = lens[l], lo = lens[l + 1];
        // Same offset as in forward; zero for the last layer and negative for the earlier ones.
        const int hoff = gs[l + 1] - G;
        const float* z = wk.z[l].data();
        const float* s = wk.s[l].data();
        float* ga = wk.ga.data();
        const float* dn = wk.dsNext.data();
        for (int o = 0; o < C; ++o)
        {
            float* go = ga + (size_t) o * lo;
            std::fill (go, go + lo, 0.0f);
            // Only output samples that reached the head timeline get a head gradient; the rest
            // start at zero.
            const int t0 = std::max (0, -hoff);
            const float* dh = wk.dhin.data() + (size_t) o * lf;
            for (int t = t0; t < lo; ++t)
                go[t] = dh[t + hoff];
        }
        // On the last layer, dsNext holds nothing from a later layer, so only the head gradient
        // flows into ga.
        if (haveNext)
        {
            for (int o = 0; o < C; ++o)
            {
                const float* dno = dn + (size_t) o * lo;
                double sb = 0;
                for (int t = 0; t < lo; ++t) sb += dno[t];
                grad[lay.b1[l] + o] += sb;
                for (int j = 0; j < C; ++j)
                {
                    const float m = w[lay.w1[l] + o * C + j];
                    const float* zj = z + (size_t) j * lo;
                    float* gj = ga + (size_t) j * lo;
                    double acc = 0;
                    for (int t = 0; t < lo; ++t)
                    {
                        // The activation is recomputed from the saved z to form the w1 gradient,
                        // while w1 transposed sends dsNext back into ga.
                        const float a = zj[t] >= 0.0f ? zj[t] : SLOPE * zj[t];
                        acc += (double) (dno[t] * a);
                        gj[t] += m * dno[t];
                    }
                    grad[lay.w1[l] + o * C + j] += acc;
                }
            }
        }
        // through the activation (in place: ga becomes dz)
        for (int o = 0; o < C; ++o)
        {
            float* go = ga + (size_t) o * lo;
            const float* zo = z + (size_t) o * lo;
            // The leaky derivative is 1 where z >= 0 and SLOPE elsewhere; z == 0 takes the
            // positive branch, as in forward.
            for (int t = 0; t < lo; ++t)
                go[t] = zo[t] >= 0.0f ? go[t] : SLOPE * go[t];
        }
        // d stream in: residual plus the convolution
        float* ds = wk.ds.data();
        for (int o = 0; o < C; ++o)
        {
            float* dso = ds + (size_t) o * len;
            // The first lb samples of the input stream feed only the convolution, so the residual
            // contributes zero there.
            std::fill (dso, dso + lb, 0.0f);
            if (haveNext)
                std::copy (dn + (size_t) o * lo, dn + (size_t) o * lo + lo, dso + lb);
            else
                std::fill (dso + lb, dso + len, 0.0f);
        }
        // The same raw-input slice that forward used for the mix term.
        const float* uo = u + gs[l] + lb;
        for (int o = 0; o < C; ++o)
        {
            const float* dz = ga + (size_t) o * lo;
            double sb = 0, sm = 0;
            // The mix gradient pairs dz with the raw input sample it was multiplied by.
            for (int t = 0; t < lo; ++t) { sb += dz[t]; sm += (double) (dz[t] * uo[t]); }
            grad[lay.bias[l] + o] += sb;
            grad[lay.mix[l] + o] += sm;
        }
        {
            const int rl = len + lb;
            float* dzp = wk.dzp.data();
            for (int o = 0; o < C; ++o)
            {
                float* row = dzp + (size_t) o * rl;
                std::fill (row, row + lb, 0.0f);
                std::copy (ga + (size_t) o * lo, ga + (size_t) o * lo + lo, row + lb);
                // After this call the trailing zeros cover the last lb positions of the padded
                // row.
                std::fill (row + lb + lo, row + rl, 0.0f);
            }
            if (K == 6)
            {
                convBackwardWeights<6> (ga, lo, s, len, d, grad + lay.conv[l]);
                convBackwardInput<6> (dzp, d, w + lay.conv[l], ds, len, lb);
            }
            else
            {
                convBackwardWeights<15> (ga, lo, s, len, d, grad + lay.conv[l]);
                convBackwardInput<15> (dzp, d, w + lay.conv[l], ds, len, lb);
            }
        }
        // After the swap, dsNext holds the gradient of this layer's input stream, which is the
        // next-stream gradient for layer l-1.
        std::swap (wk.ds, wk.dsNext);
        haveNext = true;
    }
    // rechannel
    const float* d0 = wk.dsNext.data();
    for (int c = 0; c < C; ++c)
    {
        double acc = 0;
        // After the loop, dsNext holds the gradient of stream 0, and each channel of it was u
        // times its rechannel gain.
        for (int t = 0; t < n; ++t) acc += (double) (d0[(size_t) c * n + t] * u[t]);
        grad[lay.rechannel + c] += acc;
    }
}

// Error-to-signal ratio over a whole file: the sum of squared error divided by the sum of squared
// targets.
double esrOf (const std::vector<float>& w, const std::vector<float>& x, const std::vector<float>& y, Work& wk)
{
    // x with a silent past of history() samples, evaluated in chunks
    const int H = history();
    std::vector<float> xs ((size_t) H, 0.0f);
    xs.insert (xs.end(), x.begin(), x.end());
    // Each chunk passes chunk + H inputs to forward and gets chunk outputs. The H samples of
    // overlap carry the real past into each chunk, so the chunks join without seams.
    const int chunk = 96000;
    double num = 0, den = 0;
    for (size_t start = 0; start < x.size(); start += chunk)
    {
        const int m = (int) std::min ((size_t) chunk, x.size() - start);
        // Output t of this call lines up with x[start + t], because xs is shifted by the H leading
        // zeros.
        forward (w.data(), xs.data() + start, m + H, wk);
        for (int t = 0; t < m; ++t)
        {
            const double e = (double) wk.y[t] - y[start + t];
            num += e * e;
            den += (double) y[start + t] * y[start + t];
        }
    }
    return num / den;
}
} // namespace

int main (int argc, char** argv)
{
    // Gradient mode: Y is aligned with the outputs, so y[t] is the target for input x[t +
    // history()]. The gradient is that of the ESR over the whole file.
    if (argc >= 6 && std::string (argv[1]) == "grad")
    {
        auto x = readF32 (argv[2]);
        auto y = readF32 (argv[3]);
        auto w = readF32 (argv[4]);
        Work wk;
        const int n = (int) x.size();
        forward (w.data(), x.data(), n, wk);
        // The outputs count n - history() samples, which needs X longer than 6346 samples.
        const int ny = n - history();
        double den = 0, num = 0;
        for (int t = 0; t < ny; ++t) { den += (double) y[t] * y[t]; double e = wk.y[t] - y[t]; num += e * e; }
        std::vector<float> dy ((size_t) ny);
        // Derivative of sum(e^2)/den with respect to each output, with den held fixed.
        for (int t = 0; t < ny; ++t) dy[t] = (float) (2.0 * (wk.y[t] - y[t]) / den);
        std::vector<double> g ((size_t) lay.total, 0.0);
        backward (w.data(), x.data(), n, wk, dy.data(), g.data());
        std::vector<float> gf (g.begin(), g.end());
        writeF32 (argv[5], gf);
        std::printf ("loss %.9g\n", num / den);
        return 0;
    }
    // Training needs at least 15 arguments after the program name; argv[15] is read as the resume
    // flag.
    if (argc < 16 || std::string (argv[1]) != "train")
    {
        std::fprintf (stderr, "usage: a2train train X Y XV YV W0 WOUT minutes maxSteps lrMax seed batch seg stopEsr\n");
        return 2;
    }
    auto x = readF32 (argv[2]);
    auto y = readF32 (argv[3]);
    auto xv = readF32 (argv[4]);
    auto yv = readF32 (argv[5]);
    auto w = readF32 (argv[6]);
    const char* outPath = argv[7];
    const double minutes = std::atof (argv[8]);
    const long maxSteps = std::atol (argv[9]);
    const double lrMax = std::atof (argv[10]);
    std::mt19937_64 rng ((unsigned long long) std::atoll (argv[11]));
    const int batch = std::atoi (argv[12]);
    const int seg = std::atoi (argv[13]);
    const double stopEsr = std::atof (argv[14]);
    // Nonzero means resuming: warm-up is skipped and the starting weights set the first best ESR.
    // The Adam moments still start at zero.
    const int resumeFlag = std::atoi (argv[15]);
    if ((int) w.size() != lay.total) { std::fprintf (stderr, "bad weight count\n"); return 2; }

    const int H = history();
    const int span = seg + H;
    // The cosine schedule decays from lrMax down to lrMax/150.
    const double lrMin = lrMax / 150.0;
    // Linear warm-up over 40 steps: step 0 uses lr/40 and step 39 uses the full scheduled rate.
    const int warm = resumeFlag ? 0 : 40;
    const bool fixedScale = true; // the head scale is not trained
    std::vector<double> m ((size_t) lay.total, 0.0), v ((size_t) lay.total, 0.0), g ((size_t) lay.total);
    const double b1 = 0.9, b2 = 0.999, eps = 1e-8;
    Work wk, wv;
    std::vector<float> best = w;
    // Without resume the best starts at infinity, so the final validation always replaces best.
    double bestEsr = resumeFlag ? esrOf (w, xv, yv, wv) : INFINITY;
    if (resumeFlag) std::printf ("resumed at valid ESR %.5f\n", bestEsr);
    // Start positions keep s0 + span inside x. This needs x to be longer than seg + history()
    // samples.
    std::uniform_int_distribution<long> pick (0, (long) x.size() - span - 1);
    const auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count(); };
    long step = 0;
    std::vector<float> dy ((size_t) seg);
    for (;;)
    {
        // Progress is whichever is further along, the step budget or the time budget, so the loop
        // stops when either one runs out.
        const double progress = std::max ((double) step / (double) maxSteps, elapsed() / (60.0 * minutes));
        if (progress >= 1.0) break;
        // Example: progress 0 gives lrMax, progress 0.5 gives the midpoint of lrMax and lrMin, and
        // progress 1 gives lrMin.
        double lr = lrMin + 0.5 * (lrMax - lrMin) * (1.0 + std::cos (M_PI * progress));
        if (step < warm) lr *= (double) (step + 1) / warm;
        std::vector<long> starts ((size_t) batch);
        double den = 0;
        for (auto& s0 : starts)
        {
            s0 = pick (rng);
            // Target energy over every segment in the batch, so the loss is the ESR of the batch
            // as a whole rather than an average of per-segment ESRs.
            for (int t = 0; t < seg; ++t) den += (double) y[s0 + H + t] * y[s0 + H + t];
        }
        // Keeps the division finite when every target sample in the batch is zero.
        den += 1e-6;
        std::fill (g.begin(), g.end(), 0.0);
        double loss = 0;
        for (long s0 : starts)
        {
            forward (w.data(), x.data() + s0, span, wk);
            for (int t = 0; t < seg; ++t)
            {
                const double e = (double) wk.y[t] - y[s0 + H + t];
                loss += e * e;
                // The output at t is compared with y[s0 + H + t], the target for the input sample
                // at that time.
                dy[t] = (float) (2.0 * e / den);
            }
            backward (w.data(), x.data() + s0, span, wk, dy.data(), g.data());
        }
        loss /= den;
        if (fixedScale) g[lay.headScale] = 0.0;
        double norm = 0;
        for (double gi : g) norm += gi * gi;
        norm = std::sqrt (norm);
        // Global-norm clipping to 1: a norm of 4 gives clip = 0.25, and norms of 1 or less leave
        // the gradient unchanged.
        const double clip = norm > 1.0 ? 1.0 / norm : 1.0;
        ++step;
        // Adam bias corrections. At step 1, bc1 = 0.1, so the first moment is scaled up tenfold.
        const double bc1 = 1.0 - std::pow (b1, (double) step), bc2 = 1.0 - std::pow (b2, (double) step);
        for (int i = 0; i < lay.total; ++i)
        {
            if (fixedScale && i == lay.headScale) continue;
            const double gi = g[i] * clip;
            m[i] = b1 * m[i] + (1 - b1) * gi;
            v[i] = b2 * v[i] + (1 - b2) * gi * gi;
            // The weight is stored back as float, while its moments stay in double.
            w[i] = (float) (w[i] - lr * (m[i] / bc1) / (std::sqrt (v[i] / bc2) + eps));
        }
        // Validation runs every 200 steps, and each run goes through the whole validation file.
        if (step % 200 == 0)
        {
            const double e = esrOf (w, xv, yv, wv);
            // best takes a copy of w only when the validation ESR improves strictly.
            if (e < bestEsr) { bestEsr = e; best = w; }
            std::printf ("step %ld %.0fs lr %.2e train %.4f valid %.5f\n", step, elapsed(), lr, loss, e);
            std::fflush (stdout);
            // Early stop once the best validation ESR reaches the target.
            if (bestEsr <= stopEsr) break;
        }
    }
    // A final check covers the steps after the last 200-step validation.
    const double e = esrOf (w, xv, yv, wv);
    if (e < bestEsr) { bestEsr = e; best = w; }
    std::printf ("done after %ld steps, best valid ESR %.5f\n", step, bestEsr);
    // Writes the best validated weights, which need not be the last ones trained.
    writeF32 (outPath, best);
    return 0;
}
