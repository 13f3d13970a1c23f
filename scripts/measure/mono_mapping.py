#!/usr/bin/python3
"""How a mono program is best fed to the leveler: each mapping the host
interface allows, leveled, against the program's stereo version (the same
program in both channels with independent noise far below it, as any real
two-channel recording has). Compared: the gain the leveler applies over
time (400 ms windows where the program is above -40 dBFS), its mean and the
RMS and largest differences to the stereo version's.

  /usr/bin/python3 scripts/measure/mono_mapping.py build/tools/tamborix

Needs numpy, python3-soundfile, sox and espeak-ng. The results are in
docs/file-fidelity.md."""
import os, subprocess, sys, tempfile
import numpy as np, soundfile as sf

B = os.path.abspath(sys.argv[1])
RATE = 48000
work = tempfile.mkdtemp(prefix='mono-mapping-')
os.chdir(work)

def sh(*args):
    subprocess.run(args, check=True)

# Speech: two voices, one 10 dB quieter, alternating; music: plucked chords,
# a quiet sustained passage, loud chords.
sh('espeak-ng', '-w', 'a.wav', 'The leveler must keep the file whole. Every channel has its '
   'place, and no tag may be lost on the way. A quiet passage follows, then a loud one, as in '
   'a real broadcast with several speakers.')
sh('espeak-ng', '-a', '30', '-w', 'b.wav', 'Now a quieter voice speaks further from the '
   'microphone, for a while, before the next speaker returns at a normal level.')
sh('sox', 'a.wav', 'b.wav', 'a.wav', 'b.wav', '-r', str(RATE), 'speech.wav')
sh('sox', '-n', '-r', str(RATE), '-c', '1', 'm1.wav', 'synth', '8', 'pluck', 'C3', 'pluck', 'E3',
   'pluck', 'G3', 'remix', '-', 'tremolo', '3', '40')
sh('sox', '-n', '-r', str(RATE), '-c', '1', 'm2.wav', 'synth', '8', 'sine', '220', 'sine', '330',
   'sine', '440', 'remix', '-', 'vol', '0.05', 'tremolo', '0.5', '60')
sh('sox', '-n', '-r', str(RATE), '-c', '1', 'm3.wav', 'synth', '8', 'pluck', 'A2', 'pluck', 'C4',
   'pluck', 'E4', 'remix', '-', 'vol', '0.8')
sh('sox', 'm1.wav', 'm2.wav', 'm3.wav', 'm2.wav', 'music.wav', 'norm', '-3')

def level(x, mode):
    sf.write('in.wav', x, RATE, subtype='FLOAT')
    sh(B, 'level', '--no-report', '-q', '--mode', str(mode), 'in.wav', 'out.wav')
    y, _ = sf.read('out.wav', dtype='float64', always_2d=True)
    return y

def gain_curve(x, y):
    w = int(0.4 * RATE)
    n = len(x) // w
    ex = np.sqrt((x[:n * w].reshape(n, w) ** 2).mean(1))
    ey = np.sqrt((y[:n * w].reshape(n, w) ** 2).mean(1))
    return np.where(ex > 10 ** (-40 / 20), 20 * np.log10(np.maximum(ey, 1e-12) / ex), np.nan)

rng = np.random.default_rng(5)
for prog in ['speech', 'music']:
    m, _ = sf.read(prog + '.wav', dtype='float64')
    z = np.zeros_like(m)
    for mode in [0, 1, 2]:
        ref = {}
        for noise_db in [-90, -70]:
            a = 10 ** (noise_db / 20)
            st = np.stack([m + a * rng.uniform(-1, 1, len(m)), m + a * rng.uniform(-1, 1, len(m))], 1)
            ref[noise_db] = gain_curve(st[:, 0], level(st, mode)[:, 0])
        spread = np.sqrt(np.nanmean((ref[-70] - ref[-90]) ** 2))
        print(f'{prog}, mode {mode}: stereo version (noise at -90 dB) mean gain '
              f'{np.nanmean(ref[-90]):.2f} dB; with the noise at -70 dB it differs by {spread:.2f} dB RMS')
        maps = {
            'front pair, both channels (M, M)': (np.stack([m, m], 1), 0),
            'front left alone (M, 0)': (np.stack([m, z], 1), 0),
            'centre alone (0, 0, M)': (np.stack([z, z, m], 1), 2),
            'front pair and centre (M, M, M)': (np.stack([m, m, m], 1), 0),
        }
        for name, (x, ch) in maps.items():
            d = gain_curve(x[:, ch], level(x, mode)[:, ch]) - ref[-90]
            print(f'   {name:34s} mean gain {np.nanmean(d + ref[-90]):6.2f} dB, '
                  f'difference RMS {np.sqrt(np.nanmean(d ** 2)):5.2f} dB, largest {np.nanmax(np.abs(d)):5.2f} dB')
