"""The twenty reference pedal circuits the profiles are trained to imitate.

Each circuit is a chain of linear filters (causal IIR, see dsp.py) and
memoryless nonlinearities, so a small causal WaveNet can learn it. Every
circuit declares its drive (dB of gain in front of / between its clipping
stages: the profile's "gain") and an output level relative to -18 dBFS RMS on
the calibration phrase. Keep DC blockers above ~30 Hz and resonances broad:
the model only sees the last 6347 samples (132 ms).
"""
import numpy as np

import audio
from dsp import bp, db, high_shelf, hp, hp1, low_shelf, lp, lp1, peak, rms_db


def hard(x, hi=1.0, lo=None):
    lo = -hi if lo is None else lo
    return np.clip(x, lo, hi)


def asym_tanh(x, pos=1.0, neg=1.0):
    """Soft clipping whose knee differs on the two half-waves."""
    return np.where(x >= 0, pos * np.tanh(x / pos), neg * np.tanh(x / neg))


def biased_tanh(x, bias):
    """A transistor stage biased off centre: one side clips earlier."""
    return np.tanh(x + bias) - np.tanh(bias)


def dead_zone(x, t):
    """A starved transistor: small signals do not get through at all."""
    return np.sign(x) * np.maximum(np.abs(x) - t, 0.0)


def _chnk(x):
    v = (hp(120) * peak(800, 0.8, 6))(x) * db(24)
    v = np.tanh(v)
    v = (hp1(200) * peak(1500, 1.0, 4))(v) * db(12)
    v = hard(v)
    return (lp(4500) * peak(400, 1.0, -4))(v)


def _crag(x):
    v = hp1(300)(x) * db(26)
    v = lp1(8000)(v)
    return lp1(3200)(hard(v, 0.6))


def _crpt(x):
    v = low_shelf(150, 9)(x) * db(24)
    v = biased_tanh(v, 0.25)
    return (hp1(40) * lp(1800, 0.9) * low_shelf(100, 4))(v)


def _dreg(x):
    v = hp1(150)(x) * db(18)
    v = asym_tanh(v, 1.0, 0.55)
    return (lp(3500) * hp1(30))(v)


def _flsh(x):
    v = (hp1(40) * high_shelf(2500, 3))(x) * db(6)
    return 1.5 * np.tanh(v / 1.5)


def _fume(x):
    v = hp1(60)(x) * db(26)
    v = biased_tanh(asym_tanh(v, 1.0, 0.7), 0.3)
    return (lp1(2500) * lp(6000) * hp1(30))(v)


def _grve(x):
    v = hp1(100)(x) * db(20)
    v = hard(dead_zone(v, 0.4))
    return (lp(3000) * hp1(40))(v)


def _gunk(x):
    v = hp1(90)(x) * db(18)
    v = biased_tanh(v, 0.1)
    v = hp1(150)(v) * db(14)
    return lp(4000)(hard(v, 0.8))


def _gutd(x):
    v = hp(100)(x) * db(26)
    v = np.tanh(v)
    return (peak(700, 0.7, -10) * lp(5500) * low_shelf(120, 3))(v)


def _hrsh(x):
    v = hp(900, 0.6)(x) * db(18)
    v = asym_tanh(v, 1.0, 0.5)
    return (lp1(9000) * hp1(30))(v)


def _husk(x):
    dry = lp1(6000)(x)
    wet = np.tanh(hp1(300)(x) * db(18))
    return (high_shelf(3000, 2) * lp(8000))(0.6 * dry + 0.5 * wet)


def _hvrt(x):
    v = hp1(720)(x) * db(24)
    v = np.tanh(lp1(5000)(v))
    return (lp1(2000) * lp(5000) * hp1(40))(x + 0.5 * v)


def _morg(x):
    v = (hp1(200) * lp(2500))(x) * db(12)
    v = 0.8 * np.abs(v) + 0.2 * v  # full-wave rectifier: the octave up
    v = hp1(80)(v) * db(12)
    return lp(4000)(np.tanh(v))


def _mush(x):
    v = hp1(100)(x) * db(20)
    v = np.tanh(v)
    v = (hp1(100) * lp1(5000))(v) * db(20)
    v = np.tanh(v)
    return lp1(800)(v) + 0.7 * hp1(2000)(v)  # the scooped tone stack


def _ooze(x):
    v = hp1(80)(x) * db(22)
    v = biased_tanh(v, 0.15)
    return lp(5000)(3.0 * bp(900, 4)(v) + 0.2 * v)


def _sawn(x):
    v = hp1(150)(x) * db(24)
    v = hard(v, 1.0, -0.2)  # half-wave starved: the buzz-saw edge
    return (hp1(60) * high_shelf(3000, 4) * lp(7000))(v)


def _scum(x):
    pre = hp1(60)(x)
    v = pre + db(30) * hp1(1500)(pre)  # gain rises with frequency like the op-amp stage
    v = lp1(6000)(v)
    v = hard(v, 0.6, -0.9)  # LED against silicon: asymmetric hard clip
    return lp1(1800)(v)


def _sept(x):
    v = x * db(14)
    v = asym_tanh(v, 0.8, 1.4)
    v = hp1(150)(v) * db(12)
    v = asym_tanh(v, 0.8, 1.4)
    return (lp(4500) * peak(2000, 1.0, 3) * low_shelf(100, -3) * hp1(30))(v)


def _splt(x):
    low = lp(250)(x)
    high = hp(250)(x)
    return lp(6000)(low + 0.6 * np.tanh(high * db(28)))


def _worm(x):
    v = (hp(500, 0.8) * lp(2500, 0.9))(x) * db(18)
    v = hard(v, 0.5)
    return (hp(400) * lp(3000))(v)


# name: (one-line description, drive dB, output level dB, function)
CIRCUITS = {
    "CHNK": ("high-gain stacked clipping: tight 120 Hz high-pass and 800 Hz push, +24 dB into a tanh stage, "
             "+12 dB into a hard clipper, 4.5 kHz low-pass with a 400 Hz dip", 36, 0, _chnk),
    "CRAG": ("op-amp hard clipper: 300 Hz high-pass, +26 dB op-amp gain rolled off at 8 kHz, "
             "symmetric hard clip, 3.2 kHz one-pole tone", 26, -1, _crag),
    "CRPT": ("bass-heavy doom fuzz: +9 dB low shelf at 150 Hz, +24 dB into a biased transistor tanh, "
             "dark 1.8 kHz low-pass and more low end", 24, 1, _crpt),
    "DREG": ("asymmetric diode overdrive: 150 Hz high-pass, +18 dB, soft clip with a harder negative knee, "
             "3.5 kHz low-pass", 18, 0, _dreg),
    "FLSH": ("clean boost: 40 Hz high-pass, +3 dB treble shelf, +6 dB with only a gentle soft limit on peaks",
             6, 2, _flsh),
    "FUME": ("germanium fuzz: 60 Hz high-pass, +26 dB into a soft asymmetric, off-bias stage, "
             "warm 2.5 kHz one-pole plus 6 kHz low-pass", 26, -1, _fume),
    "GRVE": ("gated/starved fuzz: +20 dB into a dead zone (small signals vanish, decays sputter) "
             "and a hard clip, 3 kHz low-pass", 20, -2, _grve),
    "GUNK": ("silicon fuzz: two transistor stages, +18 dB biased tanh, 150 Hz coupling, +14 dB hard clip, "
             "4 kHz low-pass", 32, 0, _gunk),
    "GUTD": ("mid-scooped distortion: 100 Hz high-pass, +26 dB tanh, -10 dB scoop at 700 Hz, "
             "5.5 kHz low-pass, +3 dB bass shelf", 26, 0, _gutd),
    "HRSH": ("treble booster: 900 Hz high-pass, +18 dB into an asymmetric germanium-like stage, "
             "open top end", 18, -3, _hrsh),
    "HUSK": ("transparent overdrive: clean path blended with a +18 dB tanh path from 300 Hz up, "
             "slight treble lift", 18, 1, _husk),
    "HVRT": ("mid-hump soft-clip overdrive: 720 Hz high-passed branch at +24 dB, diode tanh in the feedback, "
             "added to the dry signal, 2 kHz tone", 24, 0, _hvrt),
    "MORG": ("octave-up fuzz: band-limited +12 dB into a full-wave rectifier, DC blocked, "
             "+12 dB tanh fuzz, 4 kHz low-pass", 24, -2, _morg),
    "MUSH": ("muff-style fuzz: two cascaded +20 dB tanh stages, tone stack of 800 Hz low-pass "
             "plus 2 kHz high-pass (mid scoop)", 40, 0, _mush),
    "OOZE": ("fuzz into a parked wah: +22 dB biased tanh fuzz through a Q 4 band-pass at 900 Hz", 22, 0, _ooze),
    "SAWN": ("buzz-saw fuzz: +24 dB into a half-wave starved clipper (negative side cut at -0.2), "
             "treble shelf, 7 kHz low-pass", 24, -2, _sawn),
    "SCUM": ("rodent-style distortion: gain rising +30 dB above 1.5 kHz, op-amp roll-off at 6 kHz, "
             "asymmetric LED/silicon hard clip, 1.8 kHz filter", 30, 0, _scum),
    "SEPT": ("amp-in-a-box crunch: two asymmetric tube-like stages (+14 dB, +12 dB) with 150 Hz coupling, "
             "4.5 kHz low-pass and a 2 kHz presence bump", 26, 0, _sept),
    "SPLT": ("split-band fuzz: clean lows below 250 Hz plus highs hit with +28 dB tanh fuzz", 28, 0, _splt),
    "WORM": ("lo-fi telephone distortion: 500 Hz to 2.5 kHz band, +18 dB hard clip, band-limited again",
             18, -3, _worm),
}
NAMES = sorted(CIRCUITS)
assert len(NAMES) == 20

# The calibration phrase sets every circuit's output level; the same phrase
# measures the trained model's loudness.
CAL_SEED = 4242
CAL_SECONDS = 4.0
_cal = None


def calibration_signal():
    global _cal
    if _cal is None:
        _cal = audio.generate(CAL_SECONDS, CAL_SEED)
    return _cal


_norm = {}


def run(name, x):
    """Circuit output for input x (float32 array), at its documented level."""
    _, _, level_db, fn = CIRCUITS[name]
    if name not in _norm:
        ref = fn(calibration_signal().astype(np.float64))
        _norm[name] = db(-18.0 + level_db - rms_db(ref))
    return (fn(np.asarray(x, dtype=np.float64)) * _norm[name]).astype(np.float32)
