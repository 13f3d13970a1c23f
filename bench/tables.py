#!/usr/bin/env python3
"""Markdown tables from a JSON run of tamborix_bench.

    taskset -c 2 build/bench/tamborix_bench --benchmark_repetitions=5 \
        --benchmark_enable_random_interleaving=true --benchmark_out=run.json \
        --benchmark_out_format=json
    bench/tables.py run.json

Each figure is the fastest of the repetitions ("min" aggregate); the
real-time factor is seconds of audio per second of CPU time.
"""
import json
import sys
from collections import defaultdict


def load(path):
    """The fastest repetition of each benchmark (its "min" aggregate, or the
    single run)."""
    with open(path) as f:
        run = json.load(f)
    single, fastest = {}, {}
    for b in run["benchmarks"]:
        name = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "min":
                fastest[name] = b
        else:
            single[name] = b
    single.update(fastest)
    return run["context"], single


def seconds(b):
    """CPU time of one iteration in seconds."""
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
    return b["cpu_time"] * scale


def audio(name):
    """Seconds of audio one iteration of a benchmark processes."""
    parts = name.split("/")
    if parts[0] == "EngineProcessBlock":
        return 256.0 / int(parts[3])
    if parts[0] == "Process":
        return int(parts[2]) / 48000.0
    return 0.0


def rtf(b):
    """Seconds of audio per second of CPU time."""
    if not b:
        return 0.0
    return audio(b.get("run_name", b["name"])) / seconds(b)


def main(path):
    context, figures = load(path)
    engine = defaultdict(dict)
    for name, b in figures.items():
        parts = name.split("/")
        if parts[0] == "EngineProcessBlock":
            _, kind, layout, rate, leveling, content = parts
            engine[(layout, rate, leveling, content)][kind] = b

    print("#### EngineProcessBlock, mixed content, every layout, rate and leveling state\n")
    print("| layout | rate | leveling | fast: ns per block | fast: × real time "
          "| oracle: × real time | fast / oracle |")
    print("|---|---:|---|---:|---:|---:|---:|")
    for layout in ("stereo", "5.1", "7.1"):
        for rate in ("32000", "44100", "48000"):
            for leveling in ("on", "off"):
                row = engine.get((layout, rate, leveling, "mix"))
                if not row or "fast" not in row or "oracle" not in row:
                    continue
                fast, oracle = row["fast"], row["oracle"]
                print(f"| {layout} | {rate} | {leveling} | {seconds(fast) * 1e9:.0f} "
                      f"| {rtf(fast):.0f} | {rtf(oracle):.0f} | {rtf(fast) / rtf(oracle):.1f} |")
    print()

    print("#### EngineProcessBlock by kind of content, 48000 Hz, leveling on\n")
    print("| layout | content | fast: ns per block | fast: × real time "
          "| oracle: × real time | fast / oracle |")
    print("|---|---|---:|---:|---:|---:|")
    for layout in ("stereo", "7.1"):
        for content in ("mix", "speech", "music", "silence", "bursts"):
            row = engine.get((layout, "48000", "on", content))
            if not row or "fast" not in row or "oracle" not in row:
                continue
            fast, oracle = row["fast"], row["oracle"]
            print(f"| {layout} | {content} | {seconds(fast) * 1e9:.0f} | {rtf(fast):.0f} "
                  f"| {rtf(oracle):.0f} | {rtf(fast) / rtf(oracle):.1f} |")
    print()

    print("#### Process end to end, 48000 Hz, mixed content, leveling on\n")
    print("| layout | host buffer | ns per call | × real time | engine alone: × real time "
          "| Process costs more than its blocks by | heap allocations |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for layout in ("stereo", "5.1", "7.1"):
        alone = engine.get((layout, "48000", "on", "mix"), {}).get("fast")
        for frames in ("64", "480", "1024"):
            b = figures.get(f"Process/{layout}/{frames}/mix")
            if not b:
                continue
            extra = ""
            if alone:
                extra = f"{(rtf(alone) / rtf(b) - 1.0) * 100.0:.0f} %"
            print(f"| {layout} | {frames} | {seconds(b) * 1e9:.0f} | {rtf(b):.0f} "
                  f"| {rtf(alone):.0f} | {extra} | {b.get('allocs', 0):.0f} |")
    print()

    print("#### Memory of one tech object\n")
    print("| channels | heap bytes after construction and Init | allocations "
          "| of which the object | the engine's four blocks |")
    print("|---:|---:|---:|---:|---:|")
    for channels in ("2", "8"):
        b = figures.get(f"TechFootprint/{channels}/iterations:1")
        if not b:
            continue
        print(f"| {channels} | {b['bytes']:.0f} | {b['allocations']:.0f} "
              f"| {b['object_bytes']:.0f} | {b['engine_bytes']:.0f} |")
    print()
    print(f"Run {context.get('date', '')} on {context.get('num_cpus', '?')} CPUs at "
          f"{context.get('mhz_per_cpu', '?')} MHz (as the library reads it).")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
