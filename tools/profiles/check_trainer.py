#!/usr/bin/python3
"""Checks the compiled trainer against PyTorch: same loss and the same
gradient (autograd) for random weights on random audio. Run after any change
to a2train.cpp:  /usr/bin/python3 tools/profiles/check_trainer.py"""
import os
import subprocess
import sys
import tempfile

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from a2model import A2, KERNEL_SIZES, RECEPTIVE_HISTORY  # noqa: E402
from train import trainer_binary  # noqa: E402


def main():
    torch.set_num_threads(1)
    exe = trainer_binary(print)
    if not exe:
        sys.exit("no g++: nothing to check")
    m = A2(seed=5)
    with torch.no_grad():  # make every bias matter
        for p in m.b1:
            p.normal_(0, 0.05)
        m.head_b.fill_(0.03)
    rng = np.random.default_rng(0)
    n = RECEPTIVE_HISTORY + 3000
    x = (rng.standard_normal(n) * 0.3).astype(np.float32)
    y = (rng.standard_normal(n - RECEPTIVE_HISTORY) * 0.1).astype(np.float32)
    pred = m(torch.from_numpy(x)[None])[0]
    yt = torch.from_numpy(y)
    loss = torch.sum((pred - yt) ** 2) / torch.sum(yt ** 2)
    loss.backward()
    parts = [m.rechannel]
    for l in range(len(KERNEL_SIZES)):
        parts += [m.conv_w[l], m.conv_b[l], m.mixin[l], m.w1[l], m.b1[l]]
    parts += [m.head_w, m.head_b]
    # the last layer's 1x1 feeds nothing: no autograd gradient, zero in the trainer
    g = torch.cat([(p.grad if p.grad is not None else torch.zeros_like(p)).reshape(-1) for p in parts])
    g = np.concatenate([g.numpy(), [0.0]])  # the head scale is not trained
    with tempfile.TemporaryDirectory() as tmp:
        paths = [os.path.join(tmp, f) for f in ("x.f32", "y.f32", "w.f32", "g.f32")]
        x.tofile(paths[0])
        y.tofile(paths[1])
        m.flat_weights().tofile(paths[2])
        out = subprocess.run([exe, "grad"] + paths, check=True, capture_output=True, text=True).stdout
        gc = np.fromfile(paths[3], dtype=np.float32).astype(np.float64)
    gc[-1] = 0.0
    closs = float(out.split()[1])
    rel = np.max(np.abs(gc - g)) / np.max(np.abs(g))
    print(f"loss torch {loss.item():.7g} trainer {closs:.7g}; largest gradient difference {rel:.2g} of the largest gradient")
    ok = abs(closs - loss.item()) <= 1e-5 * abs(loss.item()) and rel <= 1e-4
    print("ok" if ok else "MISMATCH")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
