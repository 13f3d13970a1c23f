"""What the module must survive: arrays too big to convert, paths with a NUL
byte, samples no encoder takes, and the documented examples run as
scripts, verbatim."""

import concurrent.futures
import os
import pathlib
import re
import subprocess
import sys

import numpy as np
import pytest
import soundfile

import tamborix
from conftest import PACKAGE_DIR, ROOT, program

DOC = ROOT / "docs" / "python.md"


def test_an_array_too_big_to_convert_raises_memory_error():
    # 2^40 frames of stereo as a view of one float64: its float32 copy is 8 TB.
    huge = np.broadcast_to(np.zeros(1), (2**40, 2))
    with pytest.raises(MemoryError):
        tamborix.level(huge, 48000)
    with pytest.raises(MemoryError):
        tamborix.measure(huge, 48000)


def test_a_path_with_a_nul_byte_is_refused(tmp_path):
    soundfile.write(tmp_path / "in.wav", program(48000, 2, 48000), 48000, subtype="FLOAT")
    for src, dst in [(f"{tmp_path}/in.wav\0evil", tmp_path / "out.wav"),
                     (tmp_path / "in.wav", f"{tmp_path}/out.wav\0.mp3"),
                     (os.fsencode(tmp_path / "in.wav") + b"\0x", tmp_path / "out.wav")]:
        with pytest.raises(ValueError, match="null byte"):
            tamborix.level_file(src, dst)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.wav"]


def test_samples_no_encoder_takes_do_not_take_the_interpreter_down(tmp_path):
    # A float WAV of 24-bit integer values: LAME's assertions stopped the
    # whole process, and every other file on the pool with it.
    rng = np.random.default_rng(1)
    huge = (rng.uniform(-1, 1, (3 * 48000, 2)) * 8388607).astype(np.float32)
    soundfile.write(tmp_path / "huge.wav", huge, 48000, subtype="FLOAT")
    soundfile.write(tmp_path / "good.wav", program(2 * 48000, 2, 48000), 48000, subtype="FLOAT")
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        done = list(pool.map(lambda name: tamborix.level_file(
            tmp_path / f"{name}.wav", tmp_path / f"{name}.mp3"), ["huge", "good", "huge", "good"]))
    assert [r["status"] for r in done] == ["ok"] * 4
    assert soundfile.info(tmp_path / "good.mp3").frames == 2 * 48000


def examples():
    """The ```python blocks of docs/python.md, in order."""
    return re.findall(r"```python\n(.*?)```", DOC.read_text(), re.S)


def test_every_documented_example_runs_verbatim_as_a_script(tmp_path):
    blocks = examples()
    assert len(blocks) >= 4
    # The files the examples name, in the folder they run in.
    talk = program(5 * 48000, 2, 48000)
    soundfile.write(tmp_path / "talk.flac", talk, 48000)
    soundfile.write(tmp_path / "intro.wav", talk[:48000], 48000, subtype="FLOAT")
    for folder in ("podcasts", "speech"):
        (tmp_path / folder).mkdir()
        soundfile.write(tmp_path / folder / "a.wav", talk[:2 * 48000], 48000, subtype="PCM_16")
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_DIR))
    for i, block in enumerate(blocks):
        script = tmp_path / f"example{i}.py"
        script.write_text(block)
        done = subprocess.run([sys.executable, str(script)], cwd=tmp_path, env=env,
                              capture_output=True, text=True, timeout=240)
        assert done.returncode == 0, f"example {i}:\n{block}\n{done.stderr}"
    assert (tmp_path / "talk-leveled.flac").exists()
    assert (tmp_path / "leveled" / "a.wav").exists()
    assert (tmp_path / "speech-leveled" / "a.wav").exists()
