#!/usr/bin/python3
"""Train, export and check the twenty built-in profiles.

  /usr/bin/python3 tools/profiles/train.py                 # everything (4 parallel jobs)
  /usr/bin/python3 tools/profiles/train.py --names DREG --minutes 5

For each profile: generate the circuit's output on the training phrase, fit a
3-channel A2 model, export engine/resources/models/<NAME>.nam, write the
cross-check fixture tests/fixtures/profiles/<NAME>.expected.f32, and record the
error-to-signal ratio on held-out audio (esr.txt). Training audio lives in
memory only; nothing large is written into the repository.
"""
import argparse
import json
import math
import os
import subprocess
import sys
import time

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import audio  # noqa: E402
import circuits  # noqa: E402
import dsp  # noqa: E402
from a2model import A2, RECEPTIVE_HISTORY, export_model, model_from_file  # noqa: E402

REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
MODEL_DIR = os.path.join(REPO, "engine", "resources", "models")
FIXTURE_DIR = os.path.join(REPO, "tests", "fixtures", "profiles")
WORK_DIR = os.environ.get("PROFILES_WORK", "/tmp/veltramond-profiles")

TRAIN_SEED, TRAIN_SECONDS = 1, 240.0
VALID_SEED, VALID_SECONDS = 3, 20.0     # picks the best checkpoint
HELDOUT_SEED, HELDOUT_SECONDS = 2, 30.0  # only ever used for the reported ESR
FIXTURE_SEED, FIXTURE_SAMPLES = 777, 8192


def fixture_input():
    """8192 samples: a strummed chord, a loud low note and a quiet high one."""
    rng = np.random.default_rng(FIXTURE_SEED)
    x = np.zeros(FIXTURE_SAMPLES)
    for i, midi in enumerate([40, 47, 52, 56, 59, 64]):
        f0 = 440.0 * 2 ** ((midi - 69) / 12)
        p = audio.pluck(rng, f0, 0.2, 1.5, 0.8, 0.3)
        off = 64 + i * 160
        x[off:] += p[:FIXTURE_SAMPLES - off]
    p = audio.pluck(rng, 98.0, 0.1, 0.8, 0.9, 0.6)
    x[4500:] += p[:FIXTURE_SAMPLES - 4500]
    p = audio.pluck(rng, 659.0, 0.05, 0.5, 0.9, 0.05)
    x[7000:] += p[:FIXTURE_SAMPLES - 7000]
    x = 0.95 * x / np.max(np.abs(x))
    return x.astype(np.float32)


def esr(y, yhat):
    y = np.asarray(y, dtype=np.float64)
    yhat = np.asarray(yhat, dtype=np.float64)
    return float(np.sum((y - yhat) ** 2) / np.sum(y ** 2))


def run_prewarmed(model, x, chunk=480000):
    """Model output for x after a silent past (as after the plug-in's prewarm)."""
    xs = np.concatenate([np.zeros(RECEPTIVE_HISTORY, np.float32), np.asarray(x, np.float32)])
    outs = []
    with torch.no_grad():
        for start in range(0, len(x), chunk):
            seg = xs[start:start + chunk + RECEPTIVE_HISTORY]
            outs.append(model(torch.from_numpy(seg)[None])[0].numpy())
    return np.concatenate(outs)


def loudness_db(model):
    """Output RMS level (dBFS) of the model on the calibration phrase."""
    return dsp.rms_db(run_prewarmed(model, circuits.calibration_signal()))


def trainer_binary(log):
    """Compile the hand-written trainer (a2train.cpp) once; None without g++."""
    src = os.path.join(HERE, "a2train.cpp")
    os.makedirs(WORK_DIR, exist_ok=True)
    exe = os.path.join(WORK_DIR, "a2train")
    if os.path.exists(exe) and os.path.getmtime(exe) >= os.path.getmtime(src):
        return exe
    tmp = f"{exe}.{os.getpid()}"
    try:
        subprocess.run(["g++", "-Ofast", "-march=native", "-std=c++17", "-o", tmp, src],
                       check=True, capture_output=True, text=True)
    except (OSError, subprocess.CalledProcessError) as e:
        log(f"no compiled trainer ({e}); training with PyTorch")
        return None
    os.replace(tmp, exe)
    return exe


def train_cxx(exe, name, xtr, ytr, xva, yva, w0, minutes, max_steps, seed, lr_max, resume, stop_esr, log):
    work = os.path.join(WORK_DIR, name)
    os.makedirs(work, exist_ok=True)
    files = {}
    for key, arr in (("xt", xtr), ("yt", ytr), ("xv", xva), ("yv", yva), ("w0", w0)):
        files[key] = os.path.join(work, key + ".f32")
        np.asarray(arr, dtype="<f4").tofile(files[key])
    out = os.path.join(work, "best.f32")
    cmd = [exe, "train", files["xt"], files["yt"], files["xv"], files["yv"], files["w0"], out,
           str(minutes), str(max_steps), str(lr_max), str(seed), "8", "16000", str(stop_esr),
           "1" if resume else "0"]
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
    for line in proc.stdout:
        log(f"{name} {line.rstrip()}")
    if proc.wait() != 0:
        raise RuntimeError(f"a2train failed for {name}")
    w = np.fromfile(out, dtype="<f4").astype(np.float32)
    for key in files:
        os.remove(files[key])
    return w


def train_one(name, minutes, max_steps, threads, seed, log, lr_max=8e-3, resume=False, stop_esr=0.0,
              backend="auto"):
    torch.set_num_threads(threads)
    torch.manual_seed(seed)
    xtr = audio.generate(TRAIN_SECONDS, TRAIN_SEED)
    ytr = circuits.run(name, xtr)
    xva = audio.generate(VALID_SECONDS, VALID_SEED)
    yva = circuits.run(name, xva)
    rng = np.random.default_rng(seed)
    # Give the output scale a sensible start: roughly the target's level.
    model = A2(head_scale=0.1, seed=seed)
    if resume:
        # Continue from the exported model (a second, usually gentler pass).
        model, _ = model_from_file(os.path.join(MODEL_DIR, name + ".nam"))
    exe = trainer_binary(log) if backend != "torch" else None
    if exe:
        return train_cxx(exe, name, xtr, ytr, xva, yva, model.flat_weights(), minutes, max_steps, seed,
                         lr_max, resume, stop_esr, log)
    batch, seg = 8, 16000
    span = seg + RECEPTIVE_HISTORY
    opt = torch.optim.Adam(model.parameters(), lr=lr_max)
    lr_min, warm = lr_max / 150, 40
    best, best_w = float("inf"), model.flat_weights()
    if resume:
        best = esr(yva, run_prewarmed(model, xva))
        log(f"{name} resumed at valid ESR {best:.5f}")
    t0 = time.time()
    step = 0
    xt = torch.from_numpy(xtr)
    yt = torch.from_numpy(ytr)
    while True:
        progress = max(step / max_steps, (time.time() - t0) / (60.0 * minutes))
        if progress >= 1.0:
            break
        lr = lr_min + 0.5 * (lr_max - lr_min) * (1 + math.cos(math.pi * progress))
        if step < warm:
            lr *= (step + 1) / warm
        for g in opt.param_groups:
            g["lr"] = lr
        starts = rng.integers(0, len(xtr) - span, batch)
        xb = torch.stack([xt[s:s + span] for s in starts])
        yb = torch.stack([yt[s + RECEPTIVE_HISTORY:s + span] for s in starts])
        pred = model(xb)
        loss = torch.sum((pred - yb) ** 2) / (torch.sum(yb ** 2) + 1e-6)
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        opt.step()
        step += 1
        if step % 100 == 0 or progress > 0.999:
            v = esr(yva, run_prewarmed(model, xva))
            if v < best:
                best, best_w = v, model.flat_weights()
            log(f"{name} step {step} {time.time() - t0:.0f}s lr {lr:.2e} train {loss.item():.4f} valid {v:.5f}")
            if best <= stop_esr:
                break
    v = esr(yva, run_prewarmed(model, xva))
    if v < best:
        best, best_w = v, model.flat_weights()
    log(f"{name} done after {step} steps, best valid ESR {best:.5f}")
    return best_w


def export_and_check(name, weights):
    os.makedirs(MODEL_DIR, exist_ok=True)
    os.makedirs(FIXTURE_DIR, exist_ok=True)
    path = os.path.join(MODEL_DIR, name + ".nam")
    m = A2()
    m.load_flat(weights)
    _, drive_db, _, _ = circuits.CIRCUITS[name]
    export_model(path, weights, gain=drive_db, loudness=loudness_db(m))
    # Everything below uses the weights as read back from the file.
    m, _ = model_from_file(path)
    xin = fixture_input()
    with torch.no_grad():
        expected = m(torch.from_numpy(xin)[None], zero_history=True)[0].numpy().astype("<f4")
    expected.tofile(os.path.join(FIXTURE_DIR, name + ".expected.f32"))
    xho = audio.generate(HELDOUT_SECONDS, HELDOUT_SEED)
    return esr(circuits.run(name, xho), run_prewarmed(m, xho))


def write_esr_table(results):
    lines = ["profile  held-out ESR  verdict"]
    for name in circuits.NAMES:
        if name in results:
            e = results[name]
            verdict = "great (<= 0.01)" if e <= 0.01 else f"misses 0.01 by {e - 0.01:.4f} ({e / 0.01:.1f}x)"
            lines.append(f"{name}     {e:.5f}       {verdict}")
    text = "\n".join(lines) + "\n"
    with open(os.path.join(HERE, "esr.txt"), "w") as fh:
        fh.write(text)
    print(text)


def load_esr():
    path = os.path.join(HERE, "esr.json")
    if os.path.exists(path):
        with open(path) as fh:
            return json.load(fh)
    return {}


def record_esr(name):
    """Merge one finished profile's held-out ESR into esr.json / esr.txt."""
    p = os.path.join(WORK_DIR, name + ".esr")
    if not os.path.exists(p):
        return
    with open(p) as fh:
        value = float(fh.read())
    results = load_esr()
    results[name] = value
    with open(os.path.join(HERE, "esr.json"), "w") as fh:
        json.dump(results, fh, indent=1, sort_keys=True)
        fh.write("\n")
    write_esr_table(results)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--names", nargs="*", default=circuits.NAMES)
    ap.add_argument("--minutes", type=float, default=18.0, help="training time per profile")
    ap.add_argument("--steps", type=int, default=100000, help="step limit per profile")
    ap.add_argument("--jobs", type=int, default=4, help="profiles trained in parallel")
    ap.add_argument("--threads", type=int, default=1, help="torch threads per job (more than one stalls badly on a busy machine)")
    ap.add_argument("--seed", type=int, default=0)
    ap.add_argument("--lr", type=float, default=8e-3, help="peak learning rate")
    ap.add_argument("--resume", action="store_true", help="start from the exported models")
    ap.add_argument("--backend", choices=["auto", "torch"], default="auto",
                    help="auto: the compiled trainer when g++ is there, else PyTorch")
    ap.add_argument("--stop-esr", type=float, default=0.002, help="stop early below this validation ESR")
    ap.add_argument("--no-export", action="store_true", help="train and log only (experiments)")
    ap.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    os.makedirs(WORK_DIR, exist_ok=True)
    if not args.worker:
        os.makedirs(MODEL_DIR, exist_ok=True)
        os.makedirs(FIXTURE_DIR, exist_ok=True)
        with open(os.path.join(FIXTURE_DIR, "input.f32"), "wb") as fh:
            fh.write(fixture_input().astype("<f4").tobytes())
        pending = list(args.names)
        running = []
        while pending or running:
            while pending and len(running) < args.jobs:
                name = pending.pop(0)
                cmd = [sys.executable, os.path.abspath(__file__), "--worker", "--names", name,
                       "--minutes", str(args.minutes), "--steps", str(args.steps), "--lr", str(args.lr),
                       "--stop-esr", str(args.stop_esr), "--backend", args.backend] + (["--resume"] if args.resume else []) + [
                       "--threads", str(args.threads), "--seed", str(args.seed)]
                esr_file = os.path.join(WORK_DIR, name + ".esr")
                if os.path.exists(esr_file):
                    os.remove(esr_file)
                logf = open(os.path.join(WORK_DIR, name + ".log"), "w")
                running.append((name, subprocess.Popen(cmd, stdout=logf, stderr=subprocess.STDOUT)))
            time.sleep(2)
            for name, proc in list(running):
                if proc.poll() is not None:
                    running.remove((name, proc))
                    print(f"{name} finished (exit {proc.returncode})", flush=True)
                    record_esr(name)
        write_esr_table(load_esr())
        return
    for name in args.names:
        def log(msg):
            print(msg, flush=True)
        w = train_one(name, args.minutes, args.steps, args.threads, args.seed, log, lr_max=args.lr,
                      resume=args.resume, stop_esr=args.stop_esr, backend=args.backend)
        if args.no_export:
            continue
        e = export_and_check(name, w)
        log(f"{name} held-out ESR {e:.5f}")
        with open(os.path.join(WORK_DIR, name + ".esr"), "w") as fh:
            fh.write(repr(e))


if __name__ == "__main__":
    main()
