"""The 3-channel A2 WaveNet in PyTorch, plus export to / import from model files.

The computation mirrors the plug-in's fast A2 model exactly: a rechannel of the
input into the residual stream, 23 dilated causal convolutions with LeakyReLU
(slope 0.01) and an input mixin of the raw input, a 1x1 residual update, and a
kernel-16 head over the sum of all layers' activations, times a fixed scale.
"""
import datetime
import json

import numpy as np
import torch
import torch.nn.functional as F

KERNEL_SIZES = [6] * 14 + [15, 15] + [6] * 7
DILATIONS = [1, 3, 7, 17, 41, 101, 239] * 2 + [1, 13] + [1, 3, 7, 17, 41, 101, 239]
LOOK_BACKS = [(k - 1) * d for k, d in zip(KERNEL_SIZES, DILATIONS)]
HEAD_KERNEL = 16
SLOPE = 0.01
CHANNELS = 3
# Samples of input needed before the first output sample that is fully
# determined by real input (6331 layer look-back + 15 head look-back).
RECEPTIVE_HISTORY = sum(LOOK_BACKS) + HEAD_KERNEL - 1
N_WEIGHTS = (CHANNELS
             + sum(k * CHANNELS * CHANNELS + 3 * CHANNELS + CHANNELS * CHANNELS for k in KERNEL_SIZES)
             + HEAD_KERNEL * CHANNELS + 2)
assert RECEPTIVE_HISTORY == 6346
assert N_WEIGHTS == 1871


class A2(torch.nn.Module):
    def __init__(self, channels=CHANNELS, head_scale=0.1, seed=0):
        super().__init__()
        c = channels
        self.c = c
        g = torch.Generator().manual_seed(seed)

        def rnd(*shape, scale):
            return torch.nn.Parameter(torch.randn(*shape, generator=g) * scale)

        # Start with input weights large and biases small: the default
        # initialisation gives an output thousands of times too loud.
        self.rechannel = rnd(c, scale=1.0)
        self.conv_w = torch.nn.ParameterList(
            [rnd(c, c, k, scale=0.7 / np.sqrt(c * k)) for k in KERNEL_SIZES])
        self.conv_b = torch.nn.ParameterList([rnd(c, scale=0.01) for _ in KERNEL_SIZES])
        self.mixin = torch.nn.ParameterList([rnd(c, scale=1.0) for _ in KERNEL_SIZES])
        self.w1 = torch.nn.ParameterList([rnd(c, c, scale=0.3) for _ in KERNEL_SIZES])
        self.b1 = torch.nn.ParameterList([rnd(c, scale=0.0) for _ in KERNEL_SIZES])
        self.head_w = rnd(c, HEAD_KERNEL, scale=0.1)
        self.head_b = torch.nn.Parameter(torch.zeros(()))
        # The head scale is not trained; the head weights take up the level.
        self.register_buffer("head_scale", torch.tensor(float(head_scale)))

    def forward(self, x, zero_history=False):
        """x: (B, T) float32.

        zero_history=False: valid convolutions, the output has T - 6346 samples
        (each output sample sees its whole receptive field of real input).
        zero_history=True: every layer input is zero-padded on the left, as the
        plug-in's freshly sized model behaves; the output has T samples.
        """
        c = self.c
        u = x.unsqueeze(1)
        s = u * self.rechannel.view(1, c, 1)
        h = None
        for l, (k, d, lb) in enumerate(zip(KERNEL_SIZES, DILATIONS, LOOK_BACKS)):
            if zero_history:
                z = F.conv1d(F.pad(s, (lb, 0)), self.conv_w[l], self.conv_b[l], dilation=d)
            else:
                z = F.conv1d(s, self.conv_w[l], self.conv_b[l], dilation=d)
                u = u[..., lb:]
                s = s[..., lb:]
                if h is not None:
                    h = h[..., lb:]
            z = z + self.mixin[l].view(1, c, 1) * u
            a = F.leaky_relu(z, SLOPE)
            h = a if h is None else h + a
            s = s + F.conv1d(a, self.w1[l].unsqueeze(-1), self.b1[l])
        if zero_history:
            h = F.pad(h, (HEAD_KERNEL - 1, 0))
        y = F.conv1d(h, self.head_w.unsqueeze(0), self.head_b.view(1))
        return y[:, 0, :] * self.head_scale

    # ---- weight stream in the plug-in's order ----
    def flat_weights(self):
        parts = [self.rechannel]
        for l in range(len(KERNEL_SIZES)):
            # torch layouts (out, in, tap) and (out, in) flatten into the
            # file order: output outermost, input next, tap innermost.
            parts += [self.conv_w[l], self.conv_b[l], self.mixin[l], self.w1[l], self.b1[l]]
        parts += [self.head_w, self.head_b, self.head_scale]
        w = torch.cat([p.detach().reshape(-1).float() for p in parts]).numpy().astype(np.float32)
        assert w.size == N_WEIGHTS
        return w

    def load_flat(self, w):
        w = torch.as_tensor(np.asarray(w, dtype=np.float32))
        assert w.numel() == N_WEIGHTS
        pos = 0

        def take(t):
            nonlocal pos
            n = t.numel()
            with torch.no_grad():
                t.copy_(w[pos:pos + n].view_as(t))
            pos += n

        take(self.rechannel)
        for l in range(len(KERNEL_SIZES)):
            for t in (self.conv_w[l], self.conv_b[l], self.mixin[l], self.w1[l], self.b1[l]):
                take(t)
        take(self.head_w)
        take(self.head_b)
        take(self.head_scale)
        assert pos == N_WEIGHTS


def f32(v):
    """A float that survives the JSON round trip as the same float32."""
    return float(np.float32(v))


def config_json(head_scale):
    n = len(KERNEL_SIZES)
    layer = {
        "input_size": 1,
        "condition_size": 1,
        "channels": CHANNELS,
        "bottleneck": CHANNELS,
        "kernel_sizes": list(KERNEL_SIZES),
        "dilations": list(DILATIONS),
        "activation": [{"type": "LeakyReLU", "negative_slope": 0.01} for _ in range(n)],
        "gating_mode": ["none"] * n,
        "gated": False,
        "head_bias": True,
        "layer1x1": {"active": True, "groups": 1},
        "head1x1": {"active": False, "out_channels": CHANNELS, "groups": 1},
        "head": {"out_channels": 1, "kernel_size": HEAD_KERNEL, "head_dilation": 1, "bias": True},
        "groups_input": 1,
        "groups_input_mixin": 1,
    }
    return {"layers": [layer], "head": None, "head_scale": f32(head_scale), "in_channels": 1}


def export_model(path, weights, gain, loudness, when=None):
    weights = np.asarray(weights, dtype=np.float32)
    assert weights.size == N_WEIGHTS
    when = when or datetime.datetime.now(datetime.timezone.utc)
    doc = {
        "version": "0.7.0",
        "architecture": "WaveNet",
        "sample_rate": 48000.0,
        "config": config_json(weights[-1]),
        "weights": [f32(v) for v in weights],
        "metadata": {
            "date": {"year": when.year, "month": when.month, "day": when.day,
                     "hour": when.hour, "minute": when.minute, "second": when.second},
            "gain": f32(gain),
            "loudness": f32(loudness),
        },
    }
    text = json.dumps(doc, sort_keys=True, separators=(",", ":"))
    with open(path, "w") as fh:
        fh.write(text)
    return text


def read_weights(path):
    with open(path) as fh:
        doc = json.load(fh)
    return np.asarray(doc["weights"], dtype=np.float32), doc


def model_from_file(path):
    w, doc = read_weights(path)
    m = A2()
    m.load_flat(w)
    return m, doc
