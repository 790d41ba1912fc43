/*
 * Computes, in double-precision loops over the whole signal, the output a WaveNet configuration
 * should give for given weights, so tests can compare the real model against it. referenceWaveNet
 * reads the weight stream strictly in order through one cursor: for each layer array it reads the
 * rechannel matrix, then per layer the convolution, bias, mixin and optional layer1x1 and head1x1
 * weights, then the head and its optional bias. Each array's head output becomes the next array's
 * input, and one final weight scales channel 0 of the last head. referenceActivation evaluates
 * each activation spec per sample, and a2Config builds the 23-layer configuration used by the A2
 * tests.
 */
#pragma once

// A plain reference of the general WaveNet, written from the documented
// format: whole-signal, layer by layer, double precision, explicit index
// arithmetic on the weight stream. keep[a] (optional) limits layer array a to
// its first keep[a] channels, which is what a slimmable variant computes.

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace namtest
{
inline double referenceActivation (const nlohmann::json& spec, double v)
{
    // A spec is either a bare name or an object with "type". Only the object form can set
    // LeakyReLU's negative_slope, which defaults to 0.01.
    const std::string type = spec.is_string() ? spec.get<std::string>() : spec.at ("type").get<std::string>();
    if (type == "Tanh")
        return std::tanh (v);
    if (type == "ReLU")
        return v > 0.0 ? v : 0.0;
    if (type == "LeakyReLU")
        return v >= 0.0 ? v : (spec.is_object() ? spec.value ("negative_slope", 0.01) : 0.01) * v;
    if (type == "Sigmoid")
        return 1.0 / (1.0 + std::exp (-v));
    if (type == "Softsign")
        return v / (1.0 + std::fabs (v));
    if (type == "Hardtanh")
        return std::min (1.0, std::max (-1.0, v));
    // An unknown name throws instead of returning a value, so an option the reference lacks cannot
    // pass unnoticed.
    throw std::logic_error ("reference: activation " + type);
}

// keep[a], when present, sets both the kept channels and the kept bottleneck of array a. Arrays
// past keep.size() run at full width.
inline std::vector<double> referenceWaveNet (const nlohmann::json& config, const std::vector<float>& weights,
                                             const std::vector<double>& x, std::vector<int> keep = {})
{
    using Signal = std::vector<std::vector<double>>; // [channel][time]
    const size_t T = x.size();
    size_t pos = 0;
    // Reads the weight stream strictly in order; at() throws if the stream runs short.
    const auto next = [&] { return (double) weights.at (pos++); };
    // A key holding an array gives the entry for layer l; any other value is shared by every
    // layer.
    const auto perLayer = [] (const nlohmann::json& a, const char* key, size_t l) -> nlohmann::json
    {
        const auto& v = a.at (key);
        return v.is_array() ? v[l] : v;
    };

    // u is the input rounded to float. It stays the mixin signal for every layer of every array,
    // while input is replaced by each array's head output.
    std::vector<double> u (T);
    for (size_t t = 0; t < T; ++t)
        u[t] = (double) (float) x[t];
    Signal input (1, u);

    const auto& arrays = config.at ("layers");
    for (size_t ai = 0; ai < arrays.size(); ++ai)
    {
        const auto& a = arrays[ai];
        const int in = a.at ("input_size");
        const int C = a.at ("channels");
        const int B = a.value ("bottleneck", C);
        const int c = ai < keep.size() ? keep[ai] : C;
        // cb comes from the same keep entry as c, so a sliced array assumes bottleneck equals
        // channels.
        const int cb = ai < keep.size() ? keep[ai] : B;
        const size_t layers = a.at ("dilations").size();
        const bool l1 = a.contains ("layer1x1") && a["layer1x1"].is_object() && a["layer1x1"].value ("active", false);
        const bool h1 = a.contains ("head1x1") && a["head1x1"].is_object() && a["head1x1"].value ("active", false);
        const int h1out = h1 ? (int) a["head1x1"].at ("out_channels") : 0;
        // hc is the width actually fed to the head: head1x1's outputs when it is active, otherwise
        // the kept bottleneck.
        const int hc = h1 ? h1out : cb;

        // Rechannel.
        Signal stream ((size_t) C, std::vector<double> (T, 0.0));
        // All C×in rechannel weights are read, so pos stays on the full layout; rows at or past c
        // are read but left zero.
        for (int o = 0; o < C; ++o)
            for (int j = 0; j < in; ++j)
            {
                const double w = next();
                if (o < c)
                    for (size_t t = 0; t < T; ++t)
                        stream[(size_t) o][t] += w * input[(size_t) j][t];
            }

        Signal headIn ((size_t) hc, std::vector<double> (T, 0.0));

        for (size_t l = 0; l < layers; ++l)
        {
            // kernel_sizes takes precedence over kernel_size.
            const int K = perLayer (a, a.contains ("kernel_sizes") ? "kernel_sizes" : "kernel_size", l);
            const int D = a["dilations"][l];
            // "gated" is only a fallback: a gating_mode entry, when present, decides per layer.
            bool gated = a.value ("gated", false);
            if (a.contains ("gating_mode"))
                gated = perLayer (a, "gating_mode", l) == "gated";
            // When gated, rows 0..B-1 feed the main activation and rows B..2B-1 feed the gate.
            const int outs = gated ? 2 * B : B;
            const auto act = perLayer (a, "activation", l);
            nlohmann::json gate = "Sigmoid";
            // A null secondary entry keeps the Sigmoid gate.
            if (a.contains ("secondary_activation") && ! perLayer (a, "secondary_activation", l).is_null())
                gate = perLayer (a, "secondary_activation", l);

            // Convolution weights are indexed (o·C + j)·K + k and read for every output row,
            // sliced or not, as are bias and mixin.
            std::vector<double> W ((size_t) (outs * C * K));
            for (auto& v : W)
                v = next();
            std::vector<double> bias ((size_t) outs), mixin ((size_t) outs);
            for (auto& v : bias)
                v = next();
            for (auto& v : mixin)
                v = next();
            // Keeps the first cb main rows and their matching gate rows; for example, B = 4 and cb
            // = 2 keep rows 0, 1, 4 and 5.
            const auto kept = [&] (int o) { return o < cb || (gated && o >= B && o < B + cb); };

            Signal z ((size_t) outs, std::vector<double> (T, 0.0));
            for (int o = 0; o < outs; ++o)
            {
                if (! kept (o))
                    continue;
                for (size_t t = 0; t < T; ++t)
                {
                    // Each row starts from its bias plus the mixin weight times the input sample
                    // u[t], not the stream.
                    double sum = bias[(size_t) o] + mixin[(size_t) o] * u[t];
                    // Only the first c stream channels are summed, so dropped channels never
                    // contribute.
                    for (int j = 0; j < c; ++j)
                        for (int k = 0; k < K; ++k)
                        {
                            // Tap k reaches back (K-1-k)·D samples. With K = 3 and D = 2, output t
                            // reads t-4, t-2 and t, and a negative s counts as zero history.
                            const long s = (long) t - (long) (K - 1 - k) * D;
                            if (s >= 0)
                                sum += W[(size_t) ((o * C + j) * K + k)] * stream[(size_t) j][(size_t) s];
                        }
                    z[(size_t) o][t] = sum;
                }
            }

            Signal act_ ((size_t) cb, std::vector<double> (T, 0.0));
            for (int o = 0; o < cb; ++o)
                for (size_t t = 0; t < T; ++t)
                    act_[(size_t) o][t] = gated ? referenceActivation (act, z[(size_t) o][t]) * referenceActivation (gate, z[(size_t) (B + o)][t])
                                                : referenceActivation (act, z[(size_t) o][t]);

            if (l1)
            {
                // M has C rows of B columns and is indexed o·B + j even when only cb columns are
                // used.
                std::vector<double> M ((size_t) (C * B)), mb ((size_t) C);
                for (auto& v : M)
                    v = next();
                for (auto& v : mb)
                    v = next();
                for (int o = 0; o < c; ++o)
                    for (size_t t = 0; t < T; ++t)
                    {
                        double sum = mb[(size_t) o];
                        for (int j = 0; j < cb; ++j)
                            sum += M[(size_t) (o * B + j)] * act_[(size_t) j][t];
                        stream[(size_t) o][t] += sum;
                    }
            }
            else
            {
                // Without layer1x1 the activations are added straight to the stream. This needs c
                // equal to cb, which holds because the reader demands bottleneck equal channels
                // when layer1x1 is off.
                for (int o = 0; o < c; ++o)
                    for (size_t t = 0; t < T; ++t)
                        stream[(size_t) o][t] += act_[(size_t) o][t];
            }

            if (h1)
            {
                // The head1x1 matrix is h1out×B. Every layer's output accumulates into headIn,
                // which the head reads once after the array's last layer.
                std::vector<double> M ((size_t) (h1out * B)), mb ((size_t) h1out);
                for (auto& v : M)
                    v = next();
                for (auto& v : mb)
                    v = next();
                for (int o = 0; o < h1out; ++o)
                    for (size_t t = 0; t < T; ++t)
                    {
                        double sum = mb[(size_t) o];
                        for (int j = 0; j < cb; ++j)
                            sum += M[(size_t) (o * B + j)] * act_[(size_t) j][t];
                        headIn[(size_t) o][t] += sum;
                    }
            }
            else
            {
                for (int o = 0; o < cb; ++o)
                    for (size_t t = 0; t < T; ++t)
                        headIn[(size_t) o][t] += act_[(size_t) o][t];
            }
        }

        // Head.
        const auto& head = a.at ("head");
        const int outC = head.at ("out_channels");
        const int HK = head.at ("kernel_size");
        const int HD = head.value ("head_dilation", 1);
        const bool hasBias = head.value ("bias", false);
        // fullHc is the head's weight width in the full layout; the loops below use only the first
        // hc columns.
        const int fullHc = h1 ? h1out : B;
        std::vector<double> H ((size_t) (outC * fullHc * HK));
        for (auto& v : H)
            v = next();
        std::vector<double> hb ((size_t) outC, 0.0);
        // Bias weights are read only when bias is set; otherwise hb stays zero.
        if (hasBias)
            for (auto& v : hb)
                v = next();

        Signal out ((size_t) outC, std::vector<double> (T, 0.0));
        for (int o = 0; o < outC; ++o)
            for (size_t t = 0; t < T; ++t)
            {
                double sum = hb[(size_t) o];
                for (int ch = 0; ch < hc; ++ch)
                    for (int k = 0; k < HK; ++k)
                    {
                        const long s = (long) t - (long) (HK - 1 - k) * HD;
                        if (s >= 0)
                            sum += H[(size_t) ((o * fullHc + ch) * HK + k)] * headIn[(size_t) ch][(size_t) s];
                    }
                out[(size_t) o][t] = sum;
            }
        // The head output becomes the next array's input, so that array's input_size must equal
        // outC.
        input = std::move (out);
    }

    // The last weight of the stream scales the output; head_scale in the config is not read here.
    // Leftover weights then throw with their count.
    const double scale = next();
    if (pos != weights.size())
        throw std::logic_error ("reference: " + std::to_string (weights.size() - pos) + " weights left over");
    std::vector<double> y (T);
    for (size_t t = 0; t < T; ++t)
        y[t] = input[0][t] * scale;
    return y;
}

// An A2-shaped configuration (one array of 23 layers, LeakyReLU 0.01, 1x1
// mixing, 16-tap head with bias).
inline nlohmann::json a2Config (int channels)
{
    const std::vector<int> kernels = { 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6 };
    // Receptive field: (K-1)·D summed over the layers is 6331. The 16-tap head adds 15 and the
    // current sample 1, giving 6347.
    const std::vector<int> dilations = { 1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239 };
    nlohmann::json activation = nlohmann::json::array();
    nlohmann::json gating = nlohmann::json::array();
    for (int i = 0; i < 23; ++i)
    {
        activation.push_back ({ { "type", "LeakyReLU" }, { "negative_slope", 0.01 } });
        gating.push_back ("none");
    }
    nlohmann::json array = { { "input_size", 1 },
                             { "condition_size", 1 },
                             { "channels", channels },
                             { "bottleneck", channels },
                             { "kernel_sizes", kernels },
                             { "dilations", dilations },
                             { "activation", activation },
                             { "gating_mode", gating },
                             { "layer1x1", { { "active", true }, { "groups", 1 } } },
                             { "head1x1", { { "active", false } } },
                             { "head", { { "out_channels", 1 }, { "kernel_size", 16 }, { "head_dilation", 1 }, { "bias", true } } } };
    // Top-level head is null, as the general reader requires (see TopLevelHead among the reject
    // cases).
    return { { "layers", { array } }, { "head", nullptr }, { "head_scale", 0.02 } };
}
} // namespace namtest
