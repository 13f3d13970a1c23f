#!/usr/bin/python3
"""The tamborix Python module's costs, printed as Markdown tables:

1. tamborix.level on 10 minutes of stereo (an array in memory) and
   tamborix.level_file on the same file, against `tamborix level` on that
   file, all on one core: the module's overhead over the tool.
2. Several Leveler objects on threads of one process (the GIL released
   while they process): throughput by thread count.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py [--build build]
        [--runs 5] [--core 2] [--seconds 600] [--threads 1,2,4,8,12]
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np
import soundfile

RATE = 48000


def timed(call, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times), times


def overhead_table(tamborix, build, work, args):
    src = work / "stereo.wav"
    subprocess.run([str(build / "bench" / "tamborix_bench_content"), "2", str(args.seconds), str(src)],
                   check=True, stdout=subprocess.DEVNULL)
    audio, rate = soundfile.read(str(src), dtype="float32", always_2d=True)
    assert rate == RATE
    cli = [str(build / "tools" / "tamborix"), "level", "-q", str(src), str(work / "cli.wav")]
    pin = ["taskset", "-c", str(args.core)]

    os.sched_setaffinity(0, {args.core})
    def tool(*options):
        subprocess.run(pin + cli[:2] + list(options) + cli[2:], check=True, stdout=subprocess.DEVNULL)

    runs = [
        ("tamborix level --no-report", "", lambda: tool("--no-report")),
        ("tamborix.level (array in memory)", "", lambda: tamborix.level(audio, RATE)),
        ("tamborix.level_file(measure=False)", "",
         lambda: tamborix.level_file(src, work / "module.wav", measure=False)),
        ("tamborix level --report json", "measured", lambda: tool("--report", "json")),
        ("tamborix.level_file", "measured", lambda: tamborix.level_file(src, work / "module.wav")),
    ]
    # In rounds, each run once per round, so that a change in the machine's
    # load meets every run alike. Before each run an array of the output's
    # size is allocated and written, untimed: right after a run, memory the
    # kernel is still taking back costs whoever allocates next (up to 0.6 s
    # for 230 MB on the test machine), which would time the previous run's
    # exit instead of this run.
    times = [[] for _ in runs]
    for _ in range(args.runs):
        for i, (_, _, call) in enumerate(runs):
            np.ones_like(audio)
            times[i].append(timed(call, 1)[0])
    rows = [(name, kind, min(t), statistics.median(t)) for (name, kind, _), t in zip(runs, times)]
    os.sched_setaffinity(0, range(os.cpu_count()))
    # The same work: the same bytes written.
    assert (work / "cli.wav").read_bytes() == (work / "module.wav").read_bytes()

    print(f"### {args.seconds / 60:g} minutes of stereo, one core\n")
    print("| run | fastest s | median s | fastest against the tool |")
    print("|---|---:|---:|---:|")
    reference = {"": rows[0][2], "measured": rows[3][2]}
    for name, kind, fastest, median in rows:
        print(f"| {name} | {fastest:.3f} | {median:.3f} | {100 * (fastest / reference[kind] - 1):+.1f} % |")
    print(f"\n{args.runs} rounds, each run once a round; {len(audio)} frames at {RATE} Hz, 32-bit float WAV in "
          f"{work}; pinned to core {args.core}.\n")


def thread_table(tamborix, args):
    counts = [int(n) for n in args.threads.split(",")]
    frames = args.thread_seconds * RATE
    signals = [(np.random.default_rng(i).standard_normal((frames, 2)) * 0.1).astype(np.float32)
               for i in range(max(counts))]

    def stream(x):
        with tamborix.Leveler(RATE, 2) as leveler:
            for _ in range(args.repeats):
                for at in range(0, len(x), args.block):
                    leveler.process(x[at:at + args.block])

    def run(n):
        threads = [threading.Thread(target=stream, args=(signals[i],)) for i in range(n)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    print(f"### Leveler objects on threads, stereo at {RATE} Hz, blocks of {args.block} frames\n")
    print("| threads | wall s | cores busy (CPU s / wall s) | audio s per wall s | speed-up over 1 thread |")
    print("|---:|---:|---:|---:|---:|")
    single = None
    for n in counts:
        runs = []
        for _ in range(args.runs):
            wall, cpu = time.perf_counter(), time.process_time()
            run(n)
            runs.append((time.perf_counter() - wall, time.process_time() - cpu))
        seconds, cpu = sorted(runs)[len(runs) // 2]
        throughput = n * args.repeats * args.thread_seconds / seconds
        single = single or throughput
        print(f"| {n} | {seconds:.3f} | {cpu / seconds:.2f} | {throughput:.0f} | {throughput / single:.2f} |")
    print(f"\nEach thread streams its own {args.thread_seconds} s of noise {args.repeats} times through "
          f"its own Leveler; medians of {args.runs} runs; {os.cpu_count()} cores, not pinned; "
          f"1-minute load average at the end {os.getloadavg()[0]:.1f}.\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--core", type=int, default=2)
    parser.add_argument("--seconds", type=int, default=600)
    parser.add_argument("--skip-tool", action="store_true", help="the thread runs only")
    parser.add_argument("--thread-seconds", type=int, default=60)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--block", type=int, default=4800, help="frames per process() call")
    parser.add_argument("--threads", default="1,2,4,8,12")
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    sys.path.insert(0, str(build / "python"))
    import tamborix

    shm = pathlib.Path("/dev/shm")
    if not args.skip_tool:
        with tempfile.TemporaryDirectory(prefix="tamborix-pybench-", dir=shm if shm.is_dir() else None) as work:
            overhead_table(tamborix, build, pathlib.Path(work), args)
    thread_table(tamborix, args)


if __name__ == "__main__":
    main()
