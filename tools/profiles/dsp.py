"""Small numpy DSP kit: biquads and one-pole filters applied through their
(long, truncated) impulse responses with FFT convolution, so whole minutes of
audio filter in well under a second without per-sample Python loops."""
import numpy as np

SR = 48000
IR_LEN = 16384  # every filter used here has decayed below -150 dB by then


def _iir_impulse(b, a, n=IR_LEN):
    b = [float(v) / a[0] for v in b] + [0.0] * (3 - len(b))
    a = [float(v) / a[0] for v in a] + [0.0] * (3 - len(a))
    b0, b1, b2 = b
    _, a1, a2 = a
    y = [0.0] * n
    y1 = y2 = 0.0
    for i in range(n):
        v = (b0 if i == 0 else 0.0) + (b1 if i == 1 else 0.0) + (b2 if i == 2 else 0.0)
        v -= a1 * y1 + a2 * y2
        y[i] = v
        y2, y1 = y1, v
    return np.asarray(y)


def _rbj(kind, f, q=0.7071, db=0.0):
    w = 2 * np.pi * f / SR
    cw, sw = np.cos(w), np.sin(w)
    al = sw / (2 * q)
    A = 10 ** (db / 40)
    if kind == "lp":
        b = [(1 - cw) / 2, 1 - cw, (1 - cw) / 2]; a = [1 + al, -2 * cw, 1 - al]
    elif kind == "hp":
        b = [(1 + cw) / 2, -(1 + cw), (1 + cw) / 2]; a = [1 + al, -2 * cw, 1 - al]
    elif kind == "bp":  # 0 dB peak gain
        b = [al, 0, -al]; a = [1 + al, -2 * cw, 1 - al]
    elif kind == "pk":
        b = [1 + al * A, -2 * cw, 1 - al * A]; a = [1 + al / A, -2 * cw, 1 - al / A]
    elif kind in ("ls", "hs"):
        sq = 2 * np.sqrt(A) * al
        if kind == "ls":
            b = [A * ((A + 1) - (A - 1) * cw + sq), 2 * A * ((A - 1) - (A + 1) * cw),
                 A * ((A + 1) - (A - 1) * cw - sq)]
            a = [(A + 1) + (A - 1) * cw + sq, -2 * ((A - 1) + (A + 1) * cw),
                 (A + 1) + (A - 1) * cw - sq]
        else:
            b = [A * ((A + 1) + (A - 1) * cw + sq), -2 * A * ((A - 1) + (A + 1) * cw),
                 A * ((A + 1) + (A - 1) * cw - sq)]
            a = [(A + 1) - (A - 1) * cw + sq, 2 * ((A - 1) - (A + 1) * cw),
                 (A + 1) - (A - 1) * cw - sq]
    else:
        raise ValueError(kind)
    return b, a


def _one_pole(kind, f):
    p = np.exp(-2 * np.pi * f / SR)
    if kind == "lp1":
        return [1 - p], [1, -p]
    return [(1 + p) / 2, -(1 + p) / 2], [1, -p]  # hp1


class Filter:
    """A linear filter (chain) stored as one impulse response."""

    def __init__(self, ir):
        self.ir = ir

    def __call__(self, x):
        n = len(x) + len(self.ir) - 1
        nfft = 1 << (n - 1).bit_length()
        y = np.fft.irfft(np.fft.rfft(x, nfft) * np.fft.rfft(self.ir, nfft), nfft)
        return y[:len(x)]

    def __mul__(self, other):  # series connection
        return Filter(self(other.ir))


def lp(f, q=0.7071): return Filter(_iir_impulse(*_rbj("lp", f, q)))
def hp(f, q=0.7071): return Filter(_iir_impulse(*_rbj("hp", f, q)))
def bp(f, q): return Filter(_iir_impulse(*_rbj("bp", f, q)))
def peak(f, q, db): return Filter(_iir_impulse(*_rbj("pk", f, q, db)))
def low_shelf(f, db, q=0.7071): return Filter(_iir_impulse(*_rbj("ls", f, q, db)))
def high_shelf(f, db, q=0.7071): return Filter(_iir_impulse(*_rbj("hs", f, q, db)))
def lp1(f): return Filter(_iir_impulse(*_one_pole("lp1", f)))
def hp1(f): return Filter(_iir_impulse(*_one_pole("hp1", f)))


def db(v):
    return 10 ** (v / 20)


def rms_db(x):
    return 20 * np.log10(max(np.sqrt(np.mean(np.square(x, dtype=np.float64))), 1e-10))
