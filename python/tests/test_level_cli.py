"""level and measure against the tamborix tool: the tool levels a float WAV
file, the module the same samples as an array; the tool's output file is
read back with soundfile. measure against the tool's JSON report and
ffmpeg's ebur128 filter."""

import json
import re
import subprocess

import numpy as np
import pytest
import soundfile

import tamborix
from conftest import cli_level, program, run_cli

# channels, rate, keyword parameters, the tool's options for them
CASES = [
    (2, 48000, {}, []),
    (6, 48000, {}, []),
    (8, 48000, {}, []),
    (1, 44100, {}, []),
    (7, 48000, {}, []),
    (2, 44100, {"mode": 2, "input_gain": 6}, ["--mode", "2", "--input-gain", "6"]),
    (6, 32000, {"leveling": False, "bypass_gain": -6}, ["--off", "--bypass-gain", "-6"]),
    (8, 48000, {"side_pair": True, "side_trim": -12, "output_gain": 3},
     ["--side-pair", "--side-trim", "-12", "--output-gain", "3"]),
    (6, 48000, {"mode": 0, "front_trim": 0, "center_trim": -4, "back_trim": -9},
     ["--mode", "0", "--front-trim", "0", "--center-trim", "-4", "--back-trim", "-9"]),
    (2, 96000, {}, []),
    (3, 22050, {}, []),
]


def float_wav(path, x, rate):
    soundfile.write(str(path), x, rate, subtype="FLOAT")
    return path


@pytest.mark.parametrize("channels,rate,params,options", CASES)
def test_level_gives_the_samples_the_tool_writes_as_float(tmp_path, cli, channels, rate, params, options):
    # An odd length: neither whole host buffers nor whole blocks.
    x = program(4 * rate + 123, channels, rate, seed=channels * 7 + rate)
    src = float_wav(tmp_path / "in.wav", x, rate)
    dst = cli_level(src, tmp_path / "out.wav", "--format", "float", *options)
    written, written_rate = soundfile.read(str(dst), dtype="float32", always_2d=True)
    assert written_rate == rate
    audio = x[:, 0] if channels == 1 else x
    leveled = tamborix.level(audio, rate, **params)
    assert leveled.dtype == np.float32 and leveled.shape == audio.shape
    np.testing.assert_array_equal(leveled.reshape(written.shape), written)
    # and the leveler did something the tool did too
    assert not np.array_equal(leveled, audio)


@pytest.mark.parametrize("frames", [0, 1, 283, 284, 285, 480, 65536 + 17])
def test_short_and_chunk_edge_lengths_keep_their_length_as_the_tool(tmp_path, cli, frames):
    x = program(frames, 2, 48000, seed=frames)
    src = float_wav(tmp_path / "in.wav", x, 48000)
    dst = cli_level(src, tmp_path / "out.wav", "--format", "float")
    written, _ = soundfile.read(str(dst), dtype="float32", always_2d=True)
    leveled = tamborix.level(x, 48000)
    assert leveled.shape == (frames, 2)
    np.testing.assert_array_equal(leveled, written.reshape(leveled.shape))


def test_level_refuses_bad_arrays_and_parameters():
    x = np.zeros((100, 2), np.float32)
    with pytest.raises(ValueError, match="3-D"):
        tamborix.level(np.zeros((4, 2, 2), np.float32), 48000)
    with pytest.raises(ValueError, match="9 channels"):
        tamborix.level(np.zeros((4, 9), np.float32), 48000)
    with pytest.raises(ValueError, match="out of range: -60 to 0"):
        tamborix.level(x, 48000, side_trim=1)
    with pytest.raises(TypeError, match="unexpected keyword argument 'gain'"):
        tamborix.level(x, 48000, gain=1)
    with pytest.raises(ValueError, match="rate"):
        tamborix.level(x, 0)


@pytest.mark.parametrize("channels,rate", [(1, 44100), (2, 48000), (6, 48000), (8, 44100)])
def test_measure_reports_what_the_tool_reports(tmp_path, cli, channels, rate):
    x = program(12 * rate, channels, rate, seed=40 + channels)
    src = float_wav(tmp_path / "in.wav", x, rate)
    done = run_cli("measure", "--report", "json", src)
    assert done.returncode == 0, done.stderr
    reported = json.loads(done.stdout)["files"][0]
    measured = tamborix.measure(x[:, 0] if channels == 1 else x, rate)
    for key in ("integrated_lufs", "loudness_range_lu", "sample_peak_dbfs", "true_peak_dbtp",
                "momentary_max_lufs", "short_term_max_lufs"):
        assert abs(measured[key] - reported[key]) <= 0.005 + 1e-9, key
    # measure_file is the tool's measure of the file, to the report's digits.
    from_file = tamborix.measure_file(src)
    assert from_file["file"] == src
    assert (from_file["channels"], from_file["sample_rate"], from_file["frames"]) == \
        (reported["channels"], reported["sample_rate"], reported["frames"])
    for key, value in reported.items():
        if isinstance(value, float):
            assert abs(from_file[key] - value) <= 0.005 + 1e-9, key


def test_measure_counts_samples_that_are_not_finite_and_measures_the_rest():
    x = program(4 * 48000, 2, 48000, seed=3)
    bounded = x.copy()
    x[100, 1], x[4000, 0], x[9000, 0] = np.nan, np.inf, -np.inf
    bounded[100, 1], bounded[4000, 0], bounded[9000, 0] = 0.0, 1.0, -1.0
    measured = tamborix.measure(x, 48000)
    assert measured["non_finite_samples"] == 3
    assert measured == dict(tamborix.measure(bounded, 48000), non_finite_samples=3)
    assert np.isfinite(measured["integrated_lufs"])


def test_measure_refuses_a_rate_the_meter_cannot_take(tmp_path):
    with pytest.raises(ValueError, match="3364 Hz"):
        tamborix.measure(np.zeros((2000, 2), np.float32), 2000)
    src = float_wav(tmp_path / "slow.wav", np.zeros((2000, 2), np.float32), 2000)
    with pytest.raises(ValueError, match="3364 Hz"):
        tamborix.measure_file(src)
    with pytest.raises(RuntimeError):
        tamborix.measure_file(tmp_path / "missing.wav")


@pytest.mark.parametrize("channels", [2, 6])
def test_measure_agrees_with_ffmpeg(tmp_path, channels):
    rate = 48000
    x = program(15 * rate, channels, rate, seed=50 + channels)
    src = float_wav(tmp_path / "in.wav", x, rate)
    done = subprocess.run(["ffmpeg", "-hide_banner", "-nostats", "-i", str(src), "-af",
                           "ebur128=peak=sample", "-f", "null", "-"],
                          capture_output=True, text=True, check=True)
    summary = done.stderr[done.stderr.rfind("Summary:"):]
    integrated = float(re.search(r"I:\s+(-?[\d.]+) LUFS", summary).group(1))
    lra = float(re.search(r"LRA:\s+(-?[\d.]+) LU\b", summary).group(1))
    peak = float(re.search(r"Sample peak:\s+Peak:\s+(-?[\d.]+) dBFS", summary).group(1))
    measured = tamborix.measure(x, rate)
    assert abs(measured["integrated_lufs"] - integrated) <= 0.1
    assert abs(measured["loudness_range_lu"] - lra) <= 0.5
    assert abs(measured["sample_peak_dbfs"] - peak) <= 0.1


def test_silence_measures_minus_infinity():
    measured = tamborix.measure(np.zeros((48000, 2), np.float32), 48000)
    assert measured["integrated_lufs"] == -np.inf
    assert measured["sample_peak_dbfs"] == -np.inf
