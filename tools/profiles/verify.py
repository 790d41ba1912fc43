#!/usr/bin/python3
"""Independent check of the exported model files and fixtures.

For every profile it
  * checks the file is compact JSON with keys in byte order and the expected
    top-level members and metadata;
  * runs a Python transcription of the plug-in's A2 shape test on "config";
  * checks the 1871 weights survive the float32 round trip and that the
    config's head_scale equals the last weight;
  * recomputes the first samples of the fixture with a plain per-sample loop
    over the A2 formula, reading the weight stream in file order (no torch),
    and compares with <NAME>.expected.f32.
Exit status 1 on any failure.
"""
import json
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
MODEL_DIR = os.path.join(REPO, "engine", "resources", "models")
FIXTURE_DIR = os.path.join(REPO, "tests", "fixtures", "profiles")
NAMES = ["CHNK", "CRAG", "CRPT", "DREG", "FLSH", "FUME", "GRVE", "GUNK", "GUTD", "HRSH",
         "HUSK", "HVRT", "MORG", "MUSH", "OOZE", "SAWN", "SCUM", "SEPT", "SPLT", "WORM"]
KS = [6] * 14 + [15, 15] + [6] * 7
DS = [1, 3, 7, 17, 41, 101, 239] * 2 + [1, 13] + [1, 3, 7, 17, 41, 101, 239]
CHECK_SAMPLES = 512


def is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def is_num(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def int_read(obj, key, default):
    v = obj.get(key, default)
    if isinstance(v, bool):
        return int(v)
    if is_num(v):
        return int(v)
    raise TypeError(f"{key}: not readable as int")


def bool_read(obj, key, default):
    v = obj.get(key, default)
    if not isinstance(v, bool):
        raise TypeError(f"{key}: not a boolean")
    return v


def inactive(layer, key):
    if key not in layer or layer[key] is None:
        return True
    v = layer[key]
    if isinstance(v, bool):
        return not v
    if isinstance(v, dict):
        return not bool_read(v, "active", False)
    return False


def a2_shape(cfg):
    """The conditions of the plug-in's shape test, in its order; returns the
    first failed condition's text or None."""
    if not isinstance(cfg, dict):
        return "config not an object"
    layers = cfg.get("layers")
    if not (isinstance(layers, list) and len(layers) == 1):
        return "layers"
    if cfg.get("head") is not None:
        return "top-level head"
    if cfg.get("condition_dsp") is not None:
        return "condition_dsp"
    if not is_num(cfg.get("head_scale")):
        return "head_scale"
    if int_read(cfg, "in_channels", 1) != 1:
        return "in_channels"
    L = layers[0]
    if int_read(L, "input_size", 0) != 1:
        return "input_size"
    if int_read(L, "condition_size", 0) != 1:
        return "condition_size"
    ch, bn = int_read(L, "channels", 0), int_read(L, "bottleneck", 0)
    if ch != bn or ch not in (3, 8):
        return "channels/bottleneck"
    for key, table in (("kernel_sizes", KS), ("dilations", DS)):
        v = L.get(key)
        if not (isinstance(v, list) and len(v) == 23 and all(is_int(a) and a == b for a, b in zip(v, table))):
            return key
    acts = L.get("activation")
    if not (isinstance(acts, list) and len(acts) == 23):
        return "activation"
    for a in acts:
        if not isinstance(a, dict) or a.get("type", "") != "LeakyReLU":
            return "activation type"
        slope = np.float32(a.get("negative_slope", 0.0))
        if not abs(np.float32(slope - np.float32(0.01))) <= np.float32(1e-7):
            return "negative_slope"
    gm = L.get("gating_mode")
    if gm is not None and not (isinstance(gm, list) and len(gm) == 23 and all(g == "none" for g in gm)):
        return "gating_mode"
    if L.get("gated") is True:
        return "gated"
    sa = L.get("secondary_activation")
    if sa is not None and not (isinstance(sa, list) and len(sa) == 23 and all(v is None for v in sa)):
        return "secondary_activation"
    h11 = L.get("head1x1")
    if isinstance(h11, dict) and bool_read(h11, "active", False):
        return "head1x1"
    l11 = L.get("layer1x1")
    if not (isinstance(l11, dict) and bool_read(l11, "active", False) and int_read(l11, "groups", 1) == 1):
        return "layer1x1"
    head = L.get("head")
    if not (isinstance(head, dict) and int_read(head, "out_channels", 0) == 1
            and int_read(head, "kernel_size", 0) == 16 and int_read(head, "head_dilation", 1) == 1
            and bool_read(head, "bias", False)):
        return "layer head"
    for key in ("conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"):
        if not inactive(L, key):
            return key
    if int_read(L, "groups_input", 1) != 1 or int_read(L, "groups_input_mixin", 1) != 1:
        return "groups"
    if L.get("slimmable") is not None:
        return "slimmable"
    if ch != 3:
        return "not 3 channels"
    return None


def reference_run(weights, x, C=3):
    """Plain per-sample evaluation from zero history, reading the weight
    stream in file order as it goes."""
    it = iter(float(v) for v in weights)

    def take(n):
        return [next(it) for _ in range(n)]

    rechannel = take(C)
    layers = []
    for K, d in zip(KS, DS):
        flat = take(K * C * C)  # output o, then input j, then tap k (oldest first)
        W = [[[flat[(o * C + j) * K + k] for k in range(K)] for j in range(C)] for o in range(C)]
        bias, mix = take(C), take(C)
        flat = take(C * C)  # output o, then input j
        M = [[flat[o * C + j] for j in range(C)] for o in range(C)]
        b1 = take(C)
        layers.append((K, d, W, bias, mix, M, b1))
    hflat = take(16 * C)  # head-input channel c, then tap t (oldest first)
    H = [[hflat[c * 16 + t] for t in range(16)] for c in range(C)]
    head_bias, = take(1)
    head_scale, = take(1)
    assert next(it, None) is None, "surplus weights"

    n = len(x)
    u = [float(v) for v in x]
    stream = [[u[t] * rechannel[c] for c in range(C)] for t in range(n)]
    head_in = [[0.0] * C for _ in range(n)]
    for K, d, W, bias, mix, M, b1 in layers:
        new_stream = []
        for t in range(n):
            a = []
            for o in range(C):
                z = bias[o] + mix[o] * u[t]
                for k in range(K):
                    src = t - (K - 1 - k) * d
                    if src < 0:
                        continue  # zero history
                    for j in range(C):
                        z += W[o][j][k] * stream[src][j]
                a.append(z if z >= 0 else 0.01 * z)
            for o in range(C):
                head_in[t][o] += a[o]
            new_stream.append([stream[t][o] + b1[o] + sum(M[o][j] * a[j] for j in range(C))
                               for o in range(C)])
        stream = new_stream
    out = []
    for t in range(n):
        y = head_bias
        for tap in range(16):
            src = t - (15 - tap)
            if src < 0:
                continue
            for c in range(C):
                y += H[c][tap] * head_in[src][c]
        out.append(y * head_scale)
    return np.asarray(out)


def check(name, x):
    path = os.path.join(MODEL_DIR, name + ".nam")
    with open(path, "rb") as fh:
        raw = fh.read()
    text = raw.decode("ascii")
    doc = json.loads(text)
    problems = []
    if json.dumps(doc, sort_keys=True, separators=(",", ":")) != text:
        problems.append("not compact JSON with sorted keys")
    if set(doc) != {"version", "architecture", "sample_rate", "config", "weights", "metadata"}:
        problems.append(f"top-level keys {sorted(doc)}")
    if doc.get("version") != "0.7.0" or doc.get("architecture") != "WaveNet":
        problems.append("version/architecture")
    if not (isinstance(doc.get("sample_rate"), float) and doc["sample_rate"] == 48000.0):
        problems.append("sample_rate")
    md = doc.get("metadata", {})
    date = md.get("date", {})
    if set(date) != {"year", "month", "day", "hour", "minute", "second"} or not all(is_int(v) for v in date.values()):
        problems.append("metadata.date")
    if not (is_num(md.get("gain")) and is_num(md.get("loudness"))):
        problems.append("metadata gain/loudness")
    why = a2_shape(doc.get("config"))
    if why:
        problems.append(f"A2 shape test fails at {why}")
    w = doc.get("weights", [])
    if len(w) != 1871 or not all(is_num(v) for v in w):
        problems.append(f"{len(w)} weights")
    elif any(float(np.float32(v)) != v for v in w):
        problems.append("weights not float32-exact")
    elif doc["config"].get("head_scale") != w[-1]:
        problems.append("config head_scale differs from the last weight")
    if problems:
        return problems, None
    expected = np.fromfile(os.path.join(FIXTURE_DIR, name + ".expected.f32"), dtype="<f4")
    if expected.size != 8192:
        return [f"fixture has {expected.size} samples"], None
    ref = reference_run(np.asarray(w, dtype=np.float32), x[:CHECK_SAMPLES])
    err = float(np.max(np.abs(ref - expected[:CHECK_SAMPLES].astype(np.float64))))
    if not err <= 1e-5:
        problems.append(f"fixture differs from the per-sample reference by {err:.3g}")
    return problems, err


def main():
    x = np.fromfile(os.path.join(FIXTURE_DIR, "input.f32"), dtype="<f4")
    ok = x.size == 8192 and np.max(np.abs(x)) <= 1.0
    if not ok:
        print("input.f32: wrong length or amplitude above 1")
    names = sys.argv[1:] or NAMES
    for name in names:
        problems, err = check(name, x)
        if problems:
            ok = False
            print(f"{name}: FAIL: {'; '.join(problems)}")
        else:
            print(f"{name}: ok (first {CHECK_SAMPLES} samples within {err:.2g} of the per-sample reference)")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
