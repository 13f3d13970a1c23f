#!/usr/bin/python3
"""Samples over the leveler's output ceiling, measured through `tamborix level`.

Generates test programs (speech-like syllables with digital silence between
them at 44100 and 32000 Hz, espeak-ng speech gated to digital silence, hard
cuts from silence to music, a 5.1 film-like mix with an LFE tone at 0.99,
float input above full scale), levels each with default parameters (and one
with --output-gain 6) and prints, per program: input and output peak, samples
over full scale, samples over the group's ceiling (0.94 times the trim; the
LFE counted apart), true peak and integrated loudness by ffmpeg's
ebur128=peak=true. With --before, a second build is measured beside the first
and the share of output samples that differ is given.

    /usr/bin/python3 bench/ceiling_overs.py [--tool build/tools/tamborix]
                                            [--before OTHER] [--keep DIR]

Needs python3-numpy, python3-soundfile, ffmpeg, espeak-ng and sox
(scripts/packages.d/ceiling.txt).
"""
import argparse
import os
import re
import shutil
import subprocess
import tempfile

import numpy as np
import soundfile as sf

TRIM = 10 ** (-3 / 20)  # the pairs' default trim
CEILING = 0.94
# Per file channel, in the WAV order FL FR FC LFE BL BR SL SR: the ceiling of
# its group at the default trims, None for the LFE (never leveled).
GROUP_CEILING = [CEILING * TRIM, CEILING * TRIM, CEILING, None] + [CEILING * TRIM] * 4


def syllable(rng, rate, seconds, f0, amplitude):
    t = np.arange(int(seconds * rate)) / rate
    s = np.zeros_like(t)
    for h in range(1, 25):
        f = f0 * h
        if f > rate / 2 - 500:
            break
        weight = (np.exp(-((f - 700) / 400) ** 2) + 0.6 * np.exp(-((f - 1500) / 600) ** 2)
                  + 0.3 / h)
        s += weight * np.sin(2 * np.pi * f * t + rng.uniform(0, 6.28))
    s += 0.05 * rng.standard_normal(len(t))
    envelope = np.ones_like(t)
    attack = 0 if rng.uniform() < 0.5 else int(rate * rng.uniform(0.001, 0.006))
    if attack:
        envelope[:attack] = np.linspace(0, 1, attack)  # half the syllables start at once
    release = int(len(t) * 0.3)
    envelope[-release:] = np.linspace(1, 0, release)
    s *= envelope
    return amplitude * s / np.max(np.abs(s))


def speech_like(rng, rate, seconds):
    """10 s passages, loud and quiet in turn, of syllables between silences."""
    parts, total, passage = [], 0, 0
    while total < seconds * rate:
        peak = rng.uniform(0.5, 0.745) if passage % 2 == 0 else rng.uniform(0.02, 0.08)
        end = total + 10 * rate
        while total < end:
            x = syllable(rng, rate, rng.uniform(0.06, 0.25), rng.uniform(95, 230),
                         peak * rng.uniform(0.6, 1.0))
            gap = np.zeros(int(rng.uniform(0.03, 0.4) * rate))
            parts += [x, gap]
            total += len(x) + len(gap)
        passage += 1
    mono = np.concatenate(parts)
    return np.stack([mono, 0.9 * mono], axis=1)


def music(rng, rate, seconds, amplitude):
    t = np.arange(int(seconds * rate)) / rate + rng.uniform(0.05, 0.4)  # cut in mid-note
    root = rng.choice([110, 130.8, 146.8, 164.8])
    s = np.zeros_like(t)
    for ratio in (1, 1.26, 1.5, 2):
        for h in range(1, 8):
            s += np.sin(2 * np.pi * root * ratio * h * t) / h
    s += 3 * np.exp(-((t * 2) % 1) * 30) * np.sin(2 * np.pi * 55 * t)  # kick
    s += 0.5 * rng.standard_normal(len(t)) * np.exp(-((t * 4) % 1) * 40)  # hats
    s = amplitude * s / np.max(np.abs(s))
    return np.stack([s, np.roll(s, 37)], axis=1)


def cuts(rng, rate, seconds):
    parts, total = [], 0
    while total < seconds * rate:
        parts.append(np.zeros((int(rng.uniform(0.5, 3) * rate), 2)))
        parts.append(music(rng, rate, rng.uniform(2, 6), rng.uniform(0.3, 0.9)))
        total += len(parts[-1]) + len(parts[-2])
    return np.concatenate(parts)


def gated_espeak(folder):
    text = ("The quick brown fox jumps over the lazy dog. " * 3
            + "Loudness leveling keeps speech at an even level, pause after pause. " * 3)
    raw = os.path.join(folder, 'espeak-raw.wav')
    at48 = os.path.join(folder, 'espeak-48k.wav')
    subprocess.run(['espeak-ng', '-s', '150', '-w', raw, text], check=True)
    subprocess.run(['sox', raw, '-r', '48000', at48, 'gain', '-n', '-1'], check=True)
    x, _ = sf.read(at48, dtype='float32')
    for i in range(0, len(x), 480):  # 10 ms frames below -40 dBFS become digital silence
        if np.sqrt(np.mean(x[i:i + 480].astype(np.float64) ** 2)) < 0.01:
            x[i:i + 480] = 0
    return np.stack([x, 0.95 * x], axis=1)


def film(rng, seconds):
    n = seconds * 48000
    speech = np.pad(speech_like(rng, 48000, seconds)[:n, 0], (0, n))[:n]
    mix = cuts(rng, 48000, seconds)[:n]
    mix = np.pad(mix, ((0, n - len(mix)), (0, 0)))
    t = np.arange(n) / 48000
    lfe = 0.99 * np.sin(2 * np.pi * 40 * t) * ((t % 7) < 2)
    effects = 0.6 * rng.uniform(-1, 1, n) * ((t % 11) > 9)
    return np.stack([0.5 * mix[:, 0], 0.5 * mix[:, 1], speech, lfe, effects,
                     np.roll(effects, 100)], axis=1)


def programs(folder):
    rng = np.random.default_rng(15)
    hot = speech_like(rng, 44100, 30)
    hot[:len(hot) // 3] *= 2.0  # the first, loud passage up to about 1.5
    made = [
        ('speech-like, 44100 Hz', 'speech-44k.wav', speech_like(rng, 44100, 120), 44100, []),
        ('speech-like, 32000 Hz', 'speech-32k.wav', speech_like(rng, 32000, 60), 32000, []),
        ('gated espeak-ng speech, 48000 Hz', 'espeak.wav', gated_espeak(folder), 48000, []),
        ('cuts from silence to music, 48000 Hz', 'cuts.wav', cuts(rng, 48000, 120), 48000, []),
        ('5.1 film-like, 48000 Hz', 'film.wav', film(rng, 60), 48000, []),
        ('speech-like, first third at 2x, 44100 Hz', 'hot.wav', hot, 44100, []),
    ]
    made.append(('speech-like, 44100 Hz, --output-gain 6', 'speech-44k.wav', None, 44100,
                 ['--output-gain', '6']))
    for _, name, signal, rate, _ in made:
        if signal is not None:
            sf.write(os.path.join(folder, name), signal.astype(np.float32), rate, subtype='FLOAT')
    return [(label, os.path.join(folder, name), extra) for label, name, _, _, extra in made]


def loudness(path):
    err = subprocess.run(['ffmpeg', '-nostats', '-hide_banner', '-i', path, '-af',
                          'ebur128=peak=true', '-f', 'null', '-'],
                         capture_output=True, text=True, check=True).stderr
    summary = err[err.rfind('Summary:'):]
    integrated = float(re.search(r'I:\s+(-?[\d.]+) LUFS', summary).group(1))
    true_peak = float(re.search(r'Peak:\s+(-?[\d.]+) dBFS', summary).group(1))
    return integrated, true_peak


def measure(tool, source, extra, output):
    subprocess.run([tool, 'level', '-q', '--no-report', *extra, source, output], check=True)
    y, _ = sf.read(output, dtype='float32')
    over_ceiling = 0
    lfe_over = 0
    for c in range(y.shape[1]):
        ceiling = GROUP_CEILING[c]
        if ceiling is None:
            lfe_over = int(np.sum(np.abs(y[:, c]) > CEILING))
        else:  # one part in a million for the float rounding of the trim
            over_ceiling += int(np.sum(np.abs(y[:, c]) > ceiling * (1 + 1e-6)))
    integrated, true_peak = loudness(output)
    return dict(peak=float(np.max(np.abs(y))), over_fs=int(np.sum(np.abs(y) > 1.0)),
                over_ceiling=over_ceiling, lfe_over=lfe_over, true_peak=true_peak,
                integrated=integrated, samples=y)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--tool', default='build/tools/tamborix')
    parser.add_argument('--before', help='another tamborix build to measure beside --tool')
    parser.add_argument('--keep', help='keep the programs and outputs in this folder')
    args = parser.parse_args()
    folder = args.keep or tempfile.mkdtemp(prefix='tamborix-ceiling-')
    os.makedirs(folder, exist_ok=True)
    try:
        pairs = ' before / after' if args.before else ''
        print(f'| program | input peak | output peak{pairs} | samples over full scale{pairs} '
              f'| samples over the group ceiling{pairs} | LFE samples over 0.94 '
              f'| true peak (dBTP){pairs} | integrated (LUFS){pairs} |'
              + (' samples changed |' if args.before else ''))
        print('|---' * (9 if args.before else 8) + '|')
        for k, (label, source, extra) in enumerate(programs(folder)):
            x, _ = sf.read(source, dtype='float32')
            runs = [measure(args.before, source, extra, os.path.join(folder, f'before-{k}.wav'))
                    ] if args.before else []
            runs.append(measure(args.tool, source, extra, os.path.join(folder, f'out-{k}.wav')))

            def cell(key, form):
                return ' / '.join(format(r[key], form) for r in runs)
            row = (f'| {label} | {np.max(np.abs(x)):.3f} | {cell("peak", ".3f")} '
                   f'| {cell("over_fs", "d")} | {cell("over_ceiling", "d")} '
                   f'| {cell("lfe_over", "d")} | {cell("true_peak", "+.1f")} '
                   f'| {cell("integrated", ".1f")} |')
            if args.before:
                row += f' {100 * np.mean(runs[0]["samples"] != runs[1]["samples"]):.2f} % |'
            print(row, flush=True)
    finally:
        if not args.keep:
            shutil.rmtree(folder)


if __name__ == '__main__':
    main()
