#!/usr/bin/python3
"""tamborix.measure against a NumPy/SciPy measurement of the same arrays,
printed as a Markdown table: the K-weighting by scipy.signal.lfilter (the
48 kHz coefficients BS.1770-4 prints), the 400 ms blocks and the 3 s
windows every 100 ms with their gates in NumPy (integrated loudness and
range), and the true peak by scipy.signal.resample_poly four times; and
tamborix.measure beside the tool's meter in C++ on the same samples
(tamborix_bench_meter --tsv), all on one core, rounds interleaved, medians
and the medians of each round's ratios.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_measure.py [--build build]
        [--runs 5] [--core 2]
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import scipy.signal
import soundfile

import tamborix

RATE = 48000
SHELF = ([1.53512485958697, -2.69169618940638, 1.19839281085285], [1.0, -1.69065929318241, 0.73248077421585])
HIGH_PASS = ([1.0, -2.0, 1.0], [1.0, -1.99004745483398, 0.99007225036621])
WEIGHTS = {2: [1, 1], 6: [1, 1, 1, 0, 1.41, 1.41], 8: [1, 1, 1, 0, 1, 1, 1.41, 1.41]}


def numpy_measure(x, true_peak=True):
    """Integrated loudness, range and (optionally) true peak, as BS.1770-4
    and EBU Tech 3342 define them."""
    y = scipy.signal.lfilter(*HIGH_PASS, scipy.signal.lfilter(*SHELF, x, axis=0), axis=0)
    step = RATE // 10
    steps = len(y) // step
    sums = (y[: steps * step] ** 2).reshape(steps, step, -1).sum(axis=1) @ np.array(WEIGHTS[x.shape[1]])
    csum = np.concatenate([[0.0], np.cumsum(sums)])
    blocks = (csum[4:] - csum[:-4]) / (4 * step)
    short = (csum[30:] - csum[:-30]) / (30 * step)
    def lufs(e):
        with np.errstate(divide="ignore"):  # silence: -inf
            return -0.691 + 10 * np.log10(e)
    gated = blocks[lufs(blocks) > -70]
    gated = gated[lufs(gated) > lufs(gated.mean()) - 10]
    integrated = lufs(gated.mean())
    st = short[lufs(short) > -70]
    st = np.sort(lufs(st[lufs(st) > lufs(st.mean()) - 20]))
    lra = st[int(0.95 * (len(st) - 1) + 0.5)] - st[int(0.10 * (len(st) - 1) + 0.5)]
    peak = 20 * np.log10(np.abs(scipy.signal.resample_poly(x, 4, 1, axis=0)).max()) if true_peak else None
    return integrated, lra, peak


def cpu(call):
    start = time.thread_time()
    call()
    return time.thread_time() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--core", type=int, default=2)
    args = parser.parse_args()
    os.sched_setaffinity(0, {args.core})
    build = pathlib.Path(args.build)
    with tempfile.TemporaryDirectory(dir="/dev/shm") as work:
        rows = []
        for channels, seconds, name in [(2, 600, "10 min stereo"), (6, 300, "5 min 5.1"), (8, 300, "5 min 7.1")]:
            path = pathlib.Path(work) / f"{channels}.wav"
            subprocess.run([build / "bench" / "tamborix_bench_content", str(channels), str(seconds), path], check=True)
            x, _ = soundfile.read(str(path), dtype="float32", always_2d=True)
            times = {"measure": [], "numpy": [], "numpy_no_tp": [], "meter": []}
            for _ in range(args.runs):
                times["measure"].append(cpu(lambda: tamborix.measure(x, RATE)))
                times["numpy"].append(cpu(lambda: numpy_measure(x)))
                times["numpy_no_tp"].append(cpu(lambda: numpy_measure(x, False)))
                out = subprocess.run(["taskset", "-c", str(args.core), build / "bench" / "tamborix_bench_meter",
                                      "--tsv", path], check=True, capture_output=True, text=True).stdout
                times["meter"].append(float(dict(l.split("\t") for l in out.splitlines())["meter"]))
            ratio = lambda a, b: statistics.median(p / q for p, q in zip(times[a], times[b]))
            ours = tamborix.measure(x, RATE)
            theirs = numpy_measure(x)
            rows.append((name, statistics.median(times["measure"]), statistics.median(times["meter"]),
                         statistics.median(times["numpy"]), statistics.median(times["numpy_no_tp"]),
                         ratio("numpy", "measure"), ratio("numpy_no_tp", "measure"),
                         ratio("measure", "meter"),
                         ours["integrated_lufs"] - theirs[0], ours["loudness_range_lu"] - theirs[1]))
    print("| content | tamborix.measure CPU s | C++ meter CPU s | NumPy/SciPy (with true peak) | NumPy/SciPy (I + LRA) "
          "| NumPy / measure | NumPy (I + LRA) / measure | measure / C++ meter | I, LRA differences |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        print(f"| {r[0]} | {r[1]:.3f} | {r[2]:.3f} | {r[3]:.3f} | {r[4]:.3f} | {r[5]:.1f}x | {r[6]:.1f}x | "
              f"{r[7]:.2f} | {r[8]:+.3f} LU, {r[9]:+.3f} LU |")
    print(f"\nMedians of {args.runs} interleaved rounds on core {args.core}; ratios are medians of each round's.")


if __name__ == "__main__":
    sys.exit(main())
