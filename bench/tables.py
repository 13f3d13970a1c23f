#!/usr/bin/env python3
"""Markdown tables from JSON runs of tamborix_bench and tamborix_bench_scalar.

    bench/paths.sh build          (runs both programs in rounds, then this)
    bench/tables.py ROUND.json...

Each figure is the median of every run of a benchmark over all the files
given (rounds, and repetitions within them); the real-time factor is
seconds of audio per second of CPU time.
"""
import json
import statistics
import sys
from collections import defaultdict

PATHS = ("scalar", "sse2", "avx2", "avx512", "oracle")
WIDE = ("sse2", "avx2", "avx512")


def load(paths):
    """Per benchmark, the CPU times of one iteration (seconds) of every run."""
    times = defaultdict(list)
    extra = {}
    context = {}
    for path in paths:
        with open(path) as f:
            run = json.load(f)
        context = context or run["context"]
        for b in run["benchmarks"]:
            if b.get("run_type") == "aggregate" or b.get("error_occurred"):
                continue
            name = b.get("run_name", b["name"])
            scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
            times[name].append(b["cpu_time"] * scale)
            extra[name] = b
    return context, {n: statistics.median(v) for n, v in times.items()}, extra, times


def audio(name):
    """Seconds of audio one iteration of a benchmark processes."""
    parts = name.split("/")
    if parts[0] == "EngineProcessBlock":
        return 256.0 / int(parts[3])
    if parts[0] == "Process":
        return int(parts[2]) / 48000.0
    return 0.0


def main(paths):
    context, median, extra, times = load(paths)
    rtf = {n: audio(n) / t for n, t in median.items() if t > 0 and audio(n) > 0}
    engine = defaultdict(dict)
    for name in median:
        parts = name.split("/")
        if parts[0] == "EngineProcessBlock":
            _, path, layout, rate, leveling, content = parts
            engine[(layout, rate, leveling, content)][path] = name

    def cells(row):
        out = []
        for path in PATHS:
            out.append(f"{rtf[row[path]]:.0f}" if path in row else "")
        ns = f"{median[row['avx2']] * 1e9:.0f}" if "avx2" in row else ""
        ratios = [(f"{rtf[row[p]] / rtf[row['sse2']]:.2f}"
                   if p in row and "sse2" in row else "") for p in ("avx2", "avx512")]
        best = max((rtf[row[p]] for p in WIDE if p in row), default=0)
        vs = f"{best / rtf[row['oracle']]:.1f}" if best and "oracle" in row else ""
        return out + [ns] + ratios + [vs]

    head = ("| scalar: × real time | SSE2: × real time | AVX2: × real time "
            "| AVX-512: × real time | oracle: × real time | AVX2: ns per block | AVX2 / SSE2 "
            "| AVX-512 / SSE2 | fastest / oracle |")
    rule = "---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    print("#### EngineProcessBlock per path, mixed content, every layout, rate and leveling state\n")
    print("| layout | rate | leveling " + head)
    print("|---|---:|---|" + rule)
    for layout in ("stereo", "5.1", "7.1"):
        for rate in ("32000", "44100", "48000"):
            for leveling in ("on", "off"):
                row = engine.get((layout, rate, leveling, "mix"))
                if row:
                    print(f"| {layout} | {rate} | {leveling} | " + " | ".join(cells(row)) + " |")
    print()

    print("#### EngineProcessBlock per path by kind of content, 48000 Hz, leveling on\n")
    print("| layout | content " + head)
    print("|---|---|" + rule)
    for layout in ("stereo", "7.1"):
        for content in ("mix", "speech", "music", "silence", "bursts"):
            row = engine.get((layout, "48000", "on", content))
            if row:
                print(f"| {layout} | {content} | " + " | ".join(cells(row)) + " |")
    print()

    print("#### Process end to end, 48000 Hz, mixed content, leveling on\n")
    print("| layout | host buffer | ns per call | × real time | engine alone (fastest path): × real time "
          "| Process costs more than its blocks by | heap allocations |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for layout in ("stereo", "5.1", "7.1"):
        paths = engine.get((layout, "48000", "on", "mix"), {})
        alone = paths.get("avx512", paths.get("avx2"))
        for frames in ("64", "480", "1024"):
            name = f"Process/{layout}/{frames}/mix"
            if name not in median:
                continue
            more = f"{(rtf[alone] / rtf[name] - 1.0) * 100.0:.0f} %" if alone else ""
            alone_rtf = f"{rtf[alone]:.0f}" if alone else ""
            print(f"| {layout} | {frames} | {median[name] * 1e9:.0f} | {rtf[name]:.0f} "
                  f"| {alone_rtf} | {more} | {extra[name].get('allocs', 0):.0f} |")
    print()

    print("#### Memory of one tech object\n")
    print("| channels | heap bytes after construction and Init | allocations "
          "| of which the object | the engine's four blocks |")
    print("|---:|---:|---:|---:|---:|")
    for channels in ("2", "8"):
        b = extra.get(f"TechFootprint/{channels}/iterations:1")
        if b:
            print(f"| {channels} | {b['bytes']:.0f} | {b['allocations']:.0f} "
                  f"| {b['object_bytes']:.0f} | {b['engine_bytes']:.0f} |")
    print()
    runs = sorted({len(v) for v in times.values()})
    print(f"Run {context.get('date', '')} on {context.get('num_cpus', '?')} CPUs at "
          f"{context.get('mhz_per_cpu', '?')} MHz (as the library reads it); medians of "
          f"{'/'.join(str(r) for r in runs)} runs per benchmark.")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(sys.argv[1:])
