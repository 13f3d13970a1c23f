"""Tamborix, a real-time loudness leveler, for NumPy arrays and sound files.

    import tamborix
    leveled = tamborix.level(audio, 48000)          # (frames, channels) float32
    print(tamborix.measure(leveled, 48000)["integrated_lufs"])

``Leveler`` streams blocks through one leveler as a plugin host does;
``level``, ``measure`` and ``level_file`` run the code of the ``tamborix``
command-line tool on arrays and files; ``level_files`` levels many files on
a thread pool or, given a ``dask.distributed`` Client, on a cluster.
"""

import concurrent.futures
import functools
import os

from ._tamborix import PARAMETERS, Leveler, level, level_file, measure, measure_file
from ._tamborix import _check_file_params, _plan_batch

__all__ = ["Leveler", "level", "measure", "measure_file", "level_file", "level_files", "PARAMETERS"]


def _failed(src, dst, reason):
    return {"input": src, "output": dst, "status": "failed", "reason": reason,
            "loudness_before": None, "loudness_after": None,
            "frames": None, "channels": None, "rate": None, "streams": [], "delivery": None}


def _level_one(src, dst, params):
    """One file of a batch: its record, a failure included (never raises)."""
    try:
        os.makedirs(os.path.dirname(dst) or ".", exist_ok=True)
        return level_file(src, dst, **params)
    except Exception as error:  # a file's failure is its record's
        return _failed(src, dst, str(error))


def _local_workers():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def level_files(paths, out_dir, *, client=None, out_ext=None, **params):
    """Levels many sound files into out_dir, one record (dict) per file.

    paths: files and folders; a folder is walked for the files the tool reads.
    Each output is named as ``tamborix level INPUT... --out-dir out_dir`` names
    it: out_dir/<file name>, the folder structure below a given folder kept.
    Inputs that would write one output, or an output that is an input, raise
    ValueError before any file is touched. out_ext (as the tool's --out-ext,
    e.g. "flac") gives every output that extension.

    Without a client the files are leveled on a thread pool of this process
    (one thread per core); with a ``dask.distributed.Client`` each file is one
    task on the cluster's workers, which must be able to import tamborix and
    reach the paths. params are those of ``level_file``.

    Each record has ``input``, ``output``, ``status`` ("ok", "failed", or
    with strict=True "missed" where the delivery target or ceiling was missed),
    ``reason`` (None or why it failed), ``loudness_before`` and
    ``loudness_after`` (integrated LUFS, None when failed or measure=False),
    ``frames``, ``channels``, ``rate``, ``streams`` and ``delivery`` (as
    ``level_file``'s); records come in
    the order of the plan. A file that fails does not stop the others.
    """
    _check_file_params(**params)
    paths = [os.fsencode(p) for p in paths]
    if not paths:
        return []
    plan, largest_first = _plan_batch(paths, os.fsencode(out_dir), os.fsencode(out_ext or ""))
    task = functools.partial(_level_one, params=dict(params))
    # Started largest first, as the tool's batch starts them, so that a long
    # file does not end the batch alone; the records stay in plan order.
    records = [None] * len(plan)
    if client is None:
        workers = min(len(plan), _local_workers())
        with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
            futures = {i: pool.submit(task, *plan[i]) for i in largest_first}
            for i, future in futures.items():
                records[i] = future.result()
        return records
    futures = {i: client.submit(task, *plan[i], pure=False, priority=-rank)
               for rank, i in enumerate(largest_first)}
    for i, future in futures.items():
        try:
            records[i] = future.result()
        except Exception as error:  # the task itself was lost (a worker died)
            records[i] = _failed(*plan[i], f"{type(error).__name__}: {error}")
    return records
