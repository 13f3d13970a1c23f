#!/usr/bin/python3
"""What the leveler does to a file, measured through the tool: the total gain
per mode on steady tones, a surround mix's balance, room tone after digital
silence, and what passes the look-ahead ceilings.

  /usr/bin/python3 scripts/measure/leveling_figures.py build/tools/tamborix

Needs numpy and python3-soundfile. The results are in docs/file-fidelity.md."""
import os, subprocess, sys, tempfile
import numpy as np, soundfile as sf
B = os.path.abspath(sys.argv[1]); R = 48000
os.chdir(tempfile.mkdtemp(prefix='leveling-figures-'))
def run(x, args=(), name='d_in.wav', sub='FLOAT'):
    sf.write(name, x, R, subtype=sub)
    subprocess.run([B, 'level', '--no-report', '-q', *args, name, 'd_out.wav'], check=True)
    y, _ = sf.read('d_out.wav', dtype='float64', always_2d=True); return y
def db(v): return 20*np.log10(max(v, 1e-12))
def rms(x): return np.sqrt(np.mean(x**2))
t = np.arange(30*R)/R
print('== total gain on a steady 1 kHz tone (stereo), level of the last 10 s')
for lev in [-20, -30, -40, -50, -60]:
    a = 10**(lev/20)*np.sqrt(2); s = a*np.sin(2*np.pi*1000*t); x = np.stack([s, s], 1)
    row = []
    for mode in [0, 1, 2]:
        y = run(x, ['--mode', str(mode)])
        row.append(db(rms(y[-10*R:, 0])) - db(rms(x[-10*R:, 0])))
    print(f'  tone at {lev} dBFS RMS: gain mode 0 {row[0]:+.1f} dB, mode 1 {row[1]:+.1f} dB, mode 2 {row[2]:+.1f} dB')
print('== film-like 5.1: dialogue (speech-like bursts) in the centre at -20 dBFS, music in front at -26, ambience in the back at -40, LFE at -30')
rng = np.random.default_rng(3); n = 60*R
env = (np.sin(2*np.pi*0.7*np.arange(n)/R) > 0).astype(float)
dialog = 10**(-20/20)*np.sqrt(3)*rng.uniform(-1,1,n)*env
music = 10**(-26/20)*np.sqrt(2)*np.sin(2*np.pi*220*np.arange(n)/R)
amb = lambda: 10**(-40/20)*np.sqrt(3)*rng.uniform(-1,1,n)
lfe = 10**(-30/20)*np.sqrt(2)*np.sin(2*np.pi*50*np.arange(n)/R)
x = np.stack([music, music, dialog, lfe, amb(), amb()], 1)
for mode in [0, 1, 2]:
    y = run(x, ['--mode', str(mode)], name='d_in51.wav')
    g = [db(rms(y[-20*R:, k])) - db(rms(x[-20*R:, k])) for k in range(6)]
    print(f'  mode {mode}: front {g[0]:+.1f} dB, centre {g[2]:+.1f} dB, LFE {g[3]:+.1f} dB, back {g[4]:+.1f} dB; back against front {g[4]-g[0]:+.1f} dB')
print('== room tone after digital silence: speech-like noise 10 s at -20 dBFS, 5 s of zeros, then room tone (noise at -60 dBFS) for 30 s')
sp = 10**(-20/20)*np.sqrt(3)*rng.uniform(-1,1,10*R); rt = 10**(-60/20)*np.sqrt(3)*rng.uniform(-1,1,30*R)
m = np.concatenate([sp, np.zeros(5*R), rt]); x = np.stack([m, m*0.99], 1)
for mode in [0, 1, 2]:
    y = run(x, ['--mode', str(mode)])
    st = 15*R; pts = [1, 5, 10, 20, 29]
    gs = [db(rms(y[st+(p-1)*R+R//2:st+p*R, 0])) - db(rms(x[st+(p-1)*R+R//2:st+p*R, 0])) for p in pts]
    print(f'  mode {mode}: room tone raised ' + ', '.join(f'{g:+.1f} dB at {p} s' for g, p in zip(gs, pts)))
print('== what passes the look-ahead ceiling (float output)')
s = np.sin(2*np.pi*1000*t[:10*R])
y = run(np.stack([2*s, 2*s], 1)); print(f'  float input at +6 dBFS peak: output peak {db(np.max(np.abs(y))):+.1f} dBFS')
x = np.zeros((10*R, 6)); x[:, 3] = 2*s; y = run(x, name='d_in51.wav'); print(f'  LFE at +6 dBFS in a 5.1 file: output peak {db(np.max(np.abs(y[:,3]))):+.1f} dBFS')
x = np.stack([0.9*s, 0.9*s], 1); y = run(x, ['--output-gain', '12']); print(f'  -0.9 dBFS tone with --output-gain 12: output peak {db(np.max(np.abs(y))):+.1f} dBFS')
q = 10**(-50/20)*rng.uniform(-1,1,10*R); loud = 0.9*np.sin(2*np.pi*1000*np.arange(2*R)/R)
for gap in [0, 2]:
    m = np.concatenate([q, np.zeros(gap*R), loud]); x = np.stack([m, m], 1)
    worst = max(db(np.max(np.abs(run(x, ['--mode', str(mode)])))) for mode in [0,1,2])
    print(f'  a -0.9 dBFS onset after 10 s at -50 dBFS' + (f' and {gap} s of zeros' if gap else '') + f': highest output peak over the modes {worst:+.1f} dBFS')
