"""Shared pieces of the tamborix module's tests: the build tree, the tool,
generated signals and sound files."""

import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("TAMBORIX_BUILD", ROOT / "build")).resolve()
PACKAGE_DIR = BUILD / "python"
CLI = BUILD / "tools" / "tamborix"

# The module from the build tree, for this process and for the Dask workers
# that the tests start (they inherit the environment).
sys.path.insert(0, str(PACKAGE_DIR))
os.environ["PYTHONPATH"] = os.pathsep.join(
    [str(PACKAGE_DIR)] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])


def program(frames, channels, rate, seed=0):
    """A program whose loudness moves: noise per channel, each under its own
    slow envelope with quiet and loud passages (30 dB apart), so that the
    leveler has work to do in every group."""
    rng = np.random.default_rng(seed)
    t = np.arange(frames) / rate
    out = np.empty((frames, channels), dtype=np.float32)
    for c in range(channels):
        envelope = 10 ** ((-15 * (1 + np.sin(2 * np.pi * t / (2.5 + c * 0.7) + c))) / 20)
        out[:, c] = 0.25 * envelope * rng.standard_normal(frames)
    return out


def run_cli(*args):
    """The tool's exit status; stdout and stderr as text."""
    done = subprocess.run([str(CLI), *map(str, args)], capture_output=True, text=True)
    return done


def cli_level(src, dst, *options):
    done = run_cli("level", "--no-report", "-q", *options, src, dst)
    assert done.returncode == 0, done.stderr
    return dst


@pytest.fixture(scope="session")
def cli():
    if not CLI.exists():
        pytest.fail(f"the tamborix tool is not built: {CLI}")
    return CLI
