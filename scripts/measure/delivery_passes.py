#!/usr/bin/env python3
"""The table of docs/delivery.md's hard cases: programmes of our own leveled
to the podcast and streaming presets, lossless and lossy, with the loudness
and true peak of what was handed to the encoder ("as written") and of the
file as it decodes, by the tool and by ffmpeg's ebur128 filter, and the
passes. Usage: delivery_passes.py TAMBORIX WORKDIR"""
import json
import math
import os
import random
import re
import struct
import subprocess
import sys
import wave

RATE = 48000


def percussive(path, seconds=40.0):
    """A noise hit every half second over chords struck every 2 s and a 9 kHz
    tone; peaks at -10.5 dBFS."""
    random.seed(5)
    values = []
    for i in range(int(seconds * RATE)):
        t = i / RATE
        since = t % 0.5
        hit = random.uniform(-1, 1) * math.exp(-since / 0.006) if since < 0.03 else 0.0
        chord = math.exp(-1.5 * (t % 2.0)) * (math.sin(2 * math.pi * 110 * t) +
                                              0.6 * math.sin(2 * math.pi * 164.8 * t) +
                                              0.5 * math.sin(2 * math.pi * 220 * t))
        values.append(hit + 0.02 * chord + 0.035 * math.sin(2 * math.pi * 9000 * t))
    scale = 10 ** (-10.5 / 20) / max(abs(v) for v in values) * 32767
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<hh", int(v * scale), int(v * scale * 0.9))
                               for v in values))


def sox(path, *effects):
    subprocess.run(["sox", "-n", "-r", str(RATE), "-c", "2", "-b", "16", path] + list(effects),
                   check=True)


def ffmpeg_reading(path):
    err = subprocess.run(["ffmpeg", "-nostats", "-hide_banner", "-i", path, "-af",
                          "ebur128=peak=true", "-f", "null", "-"],
                         capture_output=True, text=True).stderr
    summary = err[err.index("Summary:"):]
    return (float(re.search(r"I:\s+(-?[\d.]+)", summary).group(1)),
            float(re.search(r"Peak:\s+(-?[\d.]+)", summary).group(1)))


def main():
    tool, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    programmes = {
        "percussive (ours)": os.path.join(work, "percussive.wav"),
        "plucked chords (sox)": os.path.join(work, "chords.wav"),
        "pink noise, tremolo (sox)": os.path.join(work, "pink.wav"),
    }
    percussive(programmes["percussive (ours)"])
    sox(programmes["plucked chords (sox)"], "synth", "20", "pluck", "C3", "pluck", "E3",
        "repeat", "9", "gain", "-6")
    sox(programmes["pink noise, tremolo (sox)"], "synth", "20", "pinknoise", "tremolo", "4",
        "90", "gain", "-12")
    print("| programme | preset | output | gain | as written: LUFS / dBTP | decoded (tool) | "
          "decoded (ffmpeg) | passes (trials, writes) | met |")
    print("|---|---|---|---|---|---|---|---|---|")
    for name, source in programmes.items():
        for preset, outputs in (("podcast", ("flac", "mp3", "m4a")),
                                ("streaming", ("flac", "opus", "ogg"))):
            for ext in outputs:
                out = os.path.join(work, "out." + ext)
                r = subprocess.run([tool, "level", "-q", "--preset", preset, "--report", "json",
                                    source, out], capture_output=True, text=True, check=True)
                d = json.loads(r.stdout)["delivery"]
                fi, fp = ffmpeg_reading(out)
                handed = (d.get("encoded_lufs", d["achieved_lufs"]),
                          d.get("encoded_true_peak_dbtp", d["true_peak_dbtp"]))
                print(f"| {name} | {preset} | {ext} | {d['gain_db']:+.1f} dB | "
                      f"{handed[0]:.1f} / {handed[1]:.1f} | "
                      f"{d['achieved_lufs']:.1f} / {d['true_peak_dbtp']:.1f} | "
                      f"{fi:.1f} / {fp:.1f} | {d['passes']} ({d['trials']}, {d['writes']}) | "
                      f"{'met' if d['met'] else 'missed'} |")


if __name__ == "__main__":
    main()
