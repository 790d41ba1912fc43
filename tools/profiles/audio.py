"""Guitar-like test and training audio at 48 kHz, fully determined by a seed.

A timeline of events: plucked single notes (Karplus-Strong with a tunable loop
filter), strummed chords, palm-muted chugs, held chords under level sweeps,
noise bursts, logarithmic sine sweeps and short silences. Levels range from
barely audible to full scale, with plenty of loud playing.
"""
import numpy as np

import dsp

SR = dsp.SR


def pluck(rng, f0, dur, t60, bright, amp):
    """One Karplus-Strong string: delay N = SR/f0, loop filter
    s*y[n-N] + (1-s)*y[n-N-1] scaled for the requested decay time."""
    n_total = int(dur * SR)
    N = max(2, int(round(SR / f0)))
    rho = 10 ** (-3.0 / (t60 * f0))
    s = bright
    exc = rng.uniform(-1, 1, N)
    # pluck position / pick softness: a short moving average darkens the burst
    k = int(rng.integers(1, 6 if bright > 0.6 else 12))
    exc = np.convolve(exc, np.ones(k) / k, mode="same")
    exc -= exc.mean()
    blocks = -(-n_total // N) + 1
    y = np.zeros(blocks * N + 1)
    y[1:N + 1] = exc  # y[0] is a zero sample ahead of the string
    for b in range(1, blocks):
        prev = y[(b - 1) * N:b * N + 1]
        y[b * N + 1:(b + 1) * N + 1] = rho * (s * prev[1:] + (1 - s) * prev[:-1])
    y = y[1:n_total + 1]
    # soft attack (a few samples) and a release at the end of the note
    att = min(len(y), int(rng.integers(2, 40)))
    y[:att] *= np.linspace(0, 1, att)
    rel = min(len(y), int(0.01 * SR))
    y[-rel:] *= np.linspace(1, 0, rel)
    peak = np.max(np.abs(y)) + 1e-12
    return amp * y / peak


def note_freq(rng, lo=40, hi=88):
    midi = rng.integers(lo, hi)  # E2 .. E6
    return 440.0 * 2 ** ((midi - 69) / 12)


CHORD_SHAPES = [[0, 7, 12, 16, 19, 24], [0, 7, 12, 15, 19, 24], [0, 7, 12], [0, 5, 10, 15, 19, 24],
                [0, 4, 7, 12], [0, 7, 10, 16], [0, 3, 7, 10], [0, 7]]


def generate(seconds, seed):
    rng = np.random.default_rng(seed)
    n = int(seconds * SR)
    out = np.zeros(n + 4 * SR)
    t = 0
    while t < n:
        kind = rng.choice(["note", "note", "chord", "chord", "mute", "sweep_level",
                           "noise", "sine", "silence", "riff"],
                          p=[0.14, 0.1, 0.14, 0.1, 0.13, 0.08, 0.05, 0.06, 0.05, 0.15])
        # level of this event: mostly loud, sometimes quiet
        lvl = dsp.db(rng.choice([rng.uniform(-6, 0), rng.uniform(-20, -6), rng.uniform(-45, -20)],
                                p=[0.55, 0.3, 0.15]))
        if kind == "note":
            dur = rng.uniform(0.3, 2.5)
            ev = pluck(rng, note_freq(rng), dur, rng.uniform(0.5, 4), rng.uniform(0.5, 0.95), lvl)
            step = int(rng.uniform(0.15, 1.0) * dur * SR)
        elif kind == "chord":
            dur = rng.uniform(0.8, 3.0)
            root = rng.integers(40, 60)
            shape = CHORD_SHAPES[rng.integers(len(CHORD_SHAPES))]
            ev = np.zeros(int(dur * SR) + SR // 4)
            strum = rng.uniform(0.003, 0.03) * (1 if rng.random() < 0.7 else -1)
            t60 = rng.uniform(0.8, 4)
            br = rng.uniform(0.5, 0.95)
            for i, iv in enumerate(shape):
                f0 = 440.0 * 2 ** ((root + iv - 69) / 12)
                off = int(abs(strum) * SR * (i if strum > 0 else len(shape) - 1 - i))
                p = pluck(rng, f0, dur, t60, br, lvl * rng.uniform(0.6, 1.0) / np.sqrt(len(shape)) * 1.6)
                ev[off:off + len(p)] += p
            step = int(rng.uniform(0.3, 1.0) * dur * SR)
        elif kind == "mute":
            root = rng.integers(40, 55)
            count = int(rng.integers(4, 16))
            gap = rng.uniform(0.08, 0.25)
            ev = np.zeros(int((count * gap + 0.5) * SR))
            for i in range(count):
                f0 = 440.0 * 2 ** ((root + (7 if rng.random() < 0.5 else 0) - 69) / 12)
                p = pluck(rng, f0, rng.uniform(0.08, 0.3), rng.uniform(0.05, 0.2), rng.uniform(0.5, 0.7),
                          lvl * rng.uniform(0.7, 1.0))
                p2 = pluck(rng, f0 * 1.5, len(p) / SR + 0.01, 0.15, 0.6, 0.5 * lvl)
                off = int(i * gap * SR)
                ev[off:off + len(p)] += p + p2[:len(p)]
            step = len(ev) - int(0.3 * SR)
        elif kind == "riff":
            count = int(rng.integers(4, 12))
            ev = np.zeros(int(count * 0.5 * SR) + 2 * SR)
            pos = 0
            for i in range(count):
                dur = rng.uniform(0.1, 0.5)
                p = pluck(rng, note_freq(rng, 40, 80), dur + 0.3, rng.uniform(0.3, 3),
                          rng.uniform(0.55, 0.95), lvl * rng.uniform(0.5, 1.0))
                ev[pos:pos + len(p)] += p
                pos += int(dur * SR)
            step = pos
        elif kind == "sweep_level":
            dur = rng.uniform(1.5, 4)
            root = rng.integers(40, 60)
            shape = CHORD_SHAPES[rng.integers(len(CHORD_SHAPES))]
            ev = np.zeros(int(dur * SR))
            for iv in shape:
                f0 = 440.0 * 2 ** ((root + iv - 69) / 12)
                ev += pluck(rng, f0, dur, 20.0, 0.9, 1.0 / len(shape))
            ev /= np.max(np.abs(ev)) + 1e-12
            lo, hi = rng.uniform(-50, -25), rng.uniform(-6, 0)
            ramp = np.linspace(lo, hi, len(ev)) if rng.random() < 0.5 else np.linspace(hi, lo, len(ev))
            ev *= dsp.db(ramp)
            step = len(ev)
        elif kind == "noise":
            dur = rng.uniform(0.05, 0.6)
            m = int(dur * SR)
            ev = rng.standard_normal(m)
            if rng.random() < 0.5:
                ev = dsp.lp(rng.uniform(800, 8000))(ev)
            env = np.exp(-np.arange(m) / (rng.uniform(0.02, 0.5) * SR))
            ev = ev * env
            ev *= lvl * 0.7 / (np.max(np.abs(ev)) + 1e-12)
            step = m + int(rng.uniform(0, 0.3) * SR)
        elif kind == "sine":
            dur = rng.uniform(0.5, 2.5)
            m = int(dur * SR)
            f_lo, f_hi = 40.0, rng.uniform(3000, 12000)
            tt = np.arange(m) / SR
            k = np.log(f_hi / f_lo)
            phase = 2 * np.pi * f_lo * dur / k * (np.exp(tt / dur * k) - 1)
            if rng.random() < 0.5:
                phase = phase[::-1] * -1
            ev = lvl * np.sin(phase)
            fade = int(0.01 * SR)
            ev[:fade] *= np.linspace(0, 1, fade)
            ev[-fade:] *= np.linspace(1, 0, fade)
            step = m
        else:  # silence
            ev = np.zeros(1)
            step = int(rng.uniform(0.05, 0.5) * SR)
        end = min(len(out), t + len(ev))
        out[t:end] += ev[:end - t]
        t += max(step, int(0.05 * SR))
    out = out[:n]
    peak = np.max(np.abs(out))
    if peak > 0.99:
        # a few overlapping events sum above full scale: soft-limit only those peaks
        over = np.abs(out) > 0.9
        out[over] = np.sign(out[over]) * (0.9 + 0.09 * np.tanh((np.abs(out[over]) - 0.9) / 0.09))
    return out.astype(np.float32)
