"""level_file and level_files against the tamborix tool: outputs compared
byte for byte with the files `tamborix level` writes for the same options;
level_files on a thread pool and on a local Dask cluster of worker
processes."""

import os
import pathlib
import subprocess

import numpy as np
import pytest
import soundfile

import tamborix
from conftest import cli_level, program, run_cli

# input (channels, rate, subtype, extension), output extension, keywords, options
FILE_CASES = [
    ((2, 48000, "FLOAT", "wav"), "au", {"format": "float"}, ["--format", "float"]),
    ((2, 44100, "PCM_16", "wav"), "wav", {"format": "pcm16", "mode": 2}, ["--format", "pcm16", "--mode", "2"]),
    ((6, 48000, "PCM_24", "flac"), "flac", {}, []),
    ((1, 44100, "PCM_16", "flac"), "wav", {"format": "pcm24", "leveling": False, "bypass_gain": -3},
     ["--format", "pcm24", "--off", "--bypass-gain", "-3"]),
    ((8, 48000, "FLOAT", "wav"), "aiff", {"side_pair": True, "input_gain": -6},
     ["--side-pair", "--input-gain", "-6"]),
    # The output's format by default (the input's), with its dither or without.
    ((2, 48000, "PCM_16", "wav"), "wav", {}, []),
    ((6, 44100, "FLOAT", "wav"), "wav", {"mode": 0}, ["--mode", "0"]),
    ((2, 48000, "PCM_16", "flac"), "flac", {"dither": False}, ["--no-dither"]),
    ((8, 48000, "PCM_24", "wav"), "wav", {"side_pair": False, "format": "pcm16"},
     ["--no-side-pair", "--format", "pcm16"]),
]


def sound_file(path, channels, rate, subtype, seconds=3, seed=0):
    path.parent.mkdir(parents=True, exist_ok=True)
    x = program(int(seconds * rate) + 77, channels, rate, seed=seed)
    soundfile.write(str(path), x, rate, subtype=subtype)
    return path


def cli_measure(path):
    import json
    done = run_cli("measure", "--report", "json", path)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)["files"][0]["integrated_lufs"]


@pytest.mark.parametrize("source,ext,params,options", FILE_CASES)
def test_level_file_writes_the_bytes_of_the_tool(tmp_path, cli, source, ext, params, options):
    channels, rate, subtype, src_ext = source
    src = sound_file(tmp_path / f"in.{src_ext}", channels, rate, subtype, seed=channels)
    reference = cli_level(src, tmp_path / f"tool.{ext}", *options)
    dst = tmp_path / f"module.{ext}"
    record = tamborix.level_file(src, dst, **params)
    assert dst.read_bytes() == reference.read_bytes()
    assert record["status"] == "ok" and record["reason"] is None
    assert record["input"] == src and record["output"] == dst
    assert record["channels"] == channels and record["rate"] == rate
    # The loudness of both files as `tamborix measure` reports them.
    assert abs(record["loudness_before"] - cli_measure(src)) <= 0.005 + 1e-9
    assert abs(record["loudness_after"] - cli_measure(dst)) <= 0.005 + 1e-9


# Files made by ffmpeg, with channel layouts in their headers.
FFMPEG_CASES = [
    ("5.1.flac", ["-ac", "6", "-channel_layout", "5.1", "-sample_fmt", "s16"]),
    ("7.1.wav", ["-ac", "8", "-channel_layout", "7.1", "-c:a", "pcm_s24le"]),
    ("quad.wav", ["-ac", "4", "-channel_layout", "quad", "-c:a", "pcm_f32le"]),
]


@pytest.mark.parametrize("name,layout", FFMPEG_CASES)
def test_level_file_of_an_ffmpeg_file_writes_the_bytes_of_the_tool(tmp_path, cli, name, layout):
    src = tmp_path / name
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                    "anoisesrc=d=3:c=pink:r=48000:a=0.3,volume='0.1+0.9*gt(mod(t,1.5),0.75)':eval=frame",
                    *layout, str(src)], check=True)
    reference = cli_level(src, tmp_path / f"tool-{name}")
    record = tamborix.level_file(src, tmp_path / f"module-{name}")
    assert (tmp_path / f"module-{name}").read_bytes() == reference.read_bytes()
    assert record["channels"] == soundfile.info(str(src)).channels


def test_level_file_without_measuring_writes_the_same_bytes_and_no_loudness(tmp_path, cli):
    src = sound_file(tmp_path / "in.flac", 2, 48000, "PCM_16")
    reference = cli_level(src, tmp_path / "tool.flac")
    record = tamborix.level_file(str(src), str(tmp_path / "module.flac"), measure=False)
    assert (tmp_path / "module.flac").read_bytes() == reference.read_bytes()
    assert record["loudness_before"] is None and record["loudness_after"] is None
    assert record["frames"] is None


def test_level_file_refusals_leave_the_output_as_it_was(tmp_path):
    src = sound_file(tmp_path / "in.wav", 2, 48000, "PCM_16")
    dst = tmp_path / "out.wav"
    dst.write_bytes(b"keep me")
    cases = [
        ({"src": tmp_path / "missing.wav"}, RuntimeError, "missing.wav"),
        ({"src": tmp_path / "garbage.wav"}, RuntimeError, "garbage.wav"),
        ({"format": "mp4"}, ValueError, "--format mp4"),
        ({"format": "float", "dst": tmp_path / "x.flac"}, ValueError, "float"),
        ({"dst": tmp_path / "x.xyz"}, ValueError, "unsupported output format"),
        ({"dst": src}, ValueError, "same file"),
        ({"mode": 3}, ValueError, "mode=3 is out of range: 0 to 2"),
        ({"buffer": 3}, TypeError, "unexpected keyword argument 'buffer'"),
        ({"quality": 11, "dst": tmp_path / "x.ogg"}, ValueError, "--quality 11"),
        ({"quality": 2.5}, TypeError, "quality"),
        ({"overwrite": False}, ValueError, "out.wav"),
    ]
    (tmp_path / "garbage.wav").write_bytes(b"RIFF\x24\x00\x00\x00WAVEfmt ")
    for change, error, message in cases:
        args = {"src": src, "dst": dst, **change}
        with pytest.raises(error, match=message):
            tamborix.level_file(args.pop("src"), args.pop("dst"), **args)
        assert dst.read_bytes() == b"keep me"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["garbage.wav", "in.wav", "out.wav"]


def library(root):
    """A folder of sound files in subfolders, one of them unreadable (a few
    bytes of a WAV header), and a file outside it."""
    sound_file(root / "lib" / "a.wav", 2, 48000, "PCM_16", seconds=4, seed=1)
    sound_file(root / "lib" / "b.flac", 6, 44100, "PCM_24", seconds=3, seed=2)
    sound_file(root / "lib" / "sub" / "c.wav", 1, 48000, "PCM_24", seconds=2, seed=3)
    sound_file(root / "lib" / "sub" / "deeper" / "d.aiff", 8, 48000, "PCM_16", seconds=2, seed=4)
    (root / "lib" / "sub" / "broken.wav").write_bytes(b"RIFF\x24\x00\x00\x00WAVEfmt \x10\x00")
    sound_file(root / "other" / "e.wav", 2, 32000, "PCM_16", seconds=2, seed=5)
    return [root / "lib", root / "other" / "e.wav"]


EXPECTED_OUTPUTS = {
    "lib/a.wav": "a.wav",
    "lib/b.flac": "b.flac",
    "lib/sub/c.wav": "sub/c.wav",
    "lib/sub/deeper/d.aiff": "sub/deeper/d.aiff",
    "lib/sub/broken.wav": "sub/broken.wav",
    "other/e.wav": "e.wav",
}
PARAMS = {"mode": 2, "format": "pcm24"}
OPTIONS = ["--mode", "2", "--format", "pcm24"]


def tool_batch(root, paths):
    """The tool's own batch of the same inputs, into root/tool."""
    done = run_cli("level", "--no-report", "-q", *OPTIONS, *paths, "--out-dir", root / "tool")
    assert done.returncode == 4, done.stderr  # some failed
    return root / "tool"


def files_below(folder):
    """The sound files below a folder (not the tool's record of its outputs)."""
    return {str(p.relative_to(folder)) for p in folder.rglob("*")
            if p.is_file() and p.name != ".tamborix-outputs"}


def check_batch(root, paths, out, records):
    by_input = {os.path.relpath(r["input"], root): r for r in records}
    assert set(by_input) == set(EXPECTED_OUTPUTS)
    for name, output in EXPECTED_OUTPUTS.items():
        record = by_input[name]
        assert record["output"] == str(out / output)
        if name.endswith("broken.wav"):
            assert record["status"] == "failed"
            assert "broken.wav" in record["reason"]
            assert record["loudness_before"] is None and record["loudness_after"] is None
            continue
        assert record["status"] == "ok", record["reason"]
        assert np.isfinite(record["loudness_before"]) and np.isfinite(record["loudness_after"])
    # The outputs the tool's batch writes, under the same names, byte for
    # byte; and a single run of the tool gives the same bytes too.
    tool = tool_batch(root, paths)
    assert files_below(out) == files_below(tool) == {
        o for n, o in EXPECTED_OUTPUTS.items() if not n.endswith("broken.wav")}
    for name in files_below(out):
        assert (out / name).read_bytes() == (tool / name).read_bytes(), name
    single = cli_level(root / "lib" / "b.flac", root / "single.flac", *OPTIONS)
    assert single.read_bytes() == (out / "b.flac").read_bytes()


def test_level_files_on_threads_levels_a_folder_as_the_tool(tmp_path, cli):
    paths = library(tmp_path)
    out = tmp_path / "out"
    records = tamborix.level_files(paths, out, **PARAMS)
    check_batch(tmp_path, paths, out, records)


def test_level_files_on_a_dask_cluster_levels_a_folder_as_the_tool(tmp_path, cli):
    distributed = pytest.importorskip("distributed")
    paths = library(tmp_path)
    out = tmp_path / "out"
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        records = tamborix.level_files(paths, out, client=client, **PARAMS)
        # One task per file, spread over the worker processes.
        workers = client.run(os.getpid)
        assert len(set(workers.values())) == 3
    check_batch(tmp_path, paths, out, records)


def test_level_files_gives_outputs_another_extension_as_the_tool(tmp_path, cli):
    src = sound_file(tmp_path / "in" / "x.wav", 2, 48000, "PCM_16", seconds=1)
    records = tamborix.level_files([tmp_path / "in"], tmp_path / "out", out_ext="flac")
    assert [r["output"] for r in records] == [str(tmp_path / "out" / "x.flac")]
    assert (tmp_path / "out" / "x.flac").read_bytes() == cli_level(src, tmp_path / "x.flac").read_bytes()


def test_level_files_refuses_before_it_starts(tmp_path):
    sound_file(tmp_path / "a" / "x.wav", 2, 48000, "PCM_16", seconds=1)
    sound_file(tmp_path / "b" / "x.wav", 2, 48000, "PCM_16", seconds=1)
    out = tmp_path / "out"
    with pytest.raises(ValueError, match="x.wav"):
        tamborix.level_files([tmp_path / "a" / "x.wav", tmp_path / "b" / "x.wav"], out)
    with pytest.raises(ValueError, match="out of range"):
        tamborix.level_files([tmp_path / "a" / "x.wav"], out, input_gain=99)
    assert not out.exists()
    assert tamborix.level_files([], out) == []


def ffmpeg_loudness(path, stream):
    done = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-i", str(path), "-map", stream,
                           "-af", "ebur128", "-f", "null", "-"], capture_output=True, text=True)
    summary = done.stderr[done.stderr.rindex("Integrated loudness"):]
    return float(summary.split("I:")[1].split()[0])


def test_level_file_records_each_stream_of_a_container(tmp_path):
    # A film's two audio streams beside its video, made by ffmpeg.
    src = tmp_path / "film.mkv"
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=96x64:r=25:d=3",
                    "-f", "lavfi", "-i", "anoisesrc=d=3:c=pink:a=0.05:r=48000",
                    "-f", "lavfi", "-i", "sine=f=300:d=3:r=48000", "-map", "0", "-map", "1", "-map", "2",
                    "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-ac", "2", str(src)],
                   check=True)
    record = tamborix.level_file(src, tmp_path / "out.mkv", bitrate=160)
    assert [s["stream"] for s in record["streams"]] == [1, 2]
    for i, s in enumerate(record["streams"]):
        assert s["channels"] == 2 and s["rate"] == 48000
        assert abs(ffmpeg_loudness(tmp_path / "out.mkv", f"0:a:{i}") - s["loudness_after"]) < 0.5
    assert record["loudness_after"] == record["streams"][0]["loudness_after"]
    # audio_stream: that one alone.
    one = tamborix.level_file(src, tmp_path / "one.mkv", audio_stream=2)
    assert [s["stream"] for s in one["streams"]] == [2]
    # format: nothing to choose in AAC; leveled all the same.
    assert tamborix.level_file(src, tmp_path / "fmt.mkv", format="pcm24")["status"] == "ok"
    # Not measured: the streams named, no made-up loudness.
    quiet = tamborix.level_file(src, tmp_path / "quiet.mkv", measure=False)
    assert [(s["stream"], s["loudness_before"], s["loudness_after"]) for s in quiet["streams"]] == [
        (1, None, None), (2, None, None)]
    with pytest.raises(ValueError, match="audio streams are 1, 2"):
        tamborix.level_file(src, tmp_path / "none.mkv", audio_stream=0)
    assert not (tmp_path / "none.mkv").exists()


def cli_json(*args):
    import json
    done = run_cli("level", "--report", "json", *args)
    return done.returncode, json.loads(done.stdout)["delivery"]


# keywords, the tool's options, the output's extension, the status under strict
DELIVERY_CASES = [
    ({"preset": "podcast"}, ["--preset", "podcast"], "flac", "ok"),
    ({"target": -20, "true_peak": -3.0}, ["--target", "-20", "--true-peak", "-3"], "wav", "ok"),
    ({"preset": "streaming", "strict": True}, ["--preset", "streaming", "--strict"], "ogg", "ok"),
    # -3 LUFS cannot be had under a ceiling of -20 dBTP.
    ({"target": -3.0, "true_peak": -20, "strict": True},
     ["--target", "-3", "--true-peak", "-20", "--strict"], "flac", "missed"),
]


@pytest.mark.parametrize("params,options,ext,status", DELIVERY_CASES)
def test_level_file_delivers_as_the_tool_with_its_verdict(tmp_path, cli, params, options, ext, status):
    src = sound_file(tmp_path / "in.wav", 2, 48000, "PCM_16", seconds=4)
    code, tool = cli_json(*options, src, tmp_path / f"tool.{ext}")
    assert code == (3 if status == "missed" else 0)
    dst = tmp_path / f"module.{ext}"
    record = tamborix.level_file(src, dst, **params)
    assert dst.read_bytes() == (tmp_path / f"tool.{ext}").read_bytes()
    assert record["status"] == status and record["reason"] is None
    d = record["delivery"]
    assert d["met"] == tool["met"] == (status == "ok")
    assert d["passes"] == tool["passes"]
    for key in ("achieved_lufs", "true_peak_dbtp", "gain_db"):
        assert abs(d[key] - tool[key]) <= 0.005 + 1e-9, key
    # The margins are the verdict's: the tolerance minus the distance from
    # the target, the ceiling minus the true peak.
    target = d["target_lufs"]
    assert abs(d["loudness_margin_lu"] - (d["tolerance_lu"] - abs(d["achieved_lufs"] - target))) < 1e-9
    assert abs(d["true_peak_margin_db"] - (d["ceiling_dbtp"] - d["true_peak_dbtp"])) < 1e-9
    assert d["loudness_pass"] == (d["loudness_margin_lu"] >= 0)


def test_level_files_take_the_delivery_keywords(tmp_path):
    for name in ("a.wav", "b.wav"):
        sound_file(tmp_path / "in" / name, 2, 48000, "PCM_16", seconds=2, seed=len(name))
    records = tamborix.level_files([tmp_path / "in"], tmp_path / "out", target=-3.0, true_peak=-20,
                                   strict=True)
    assert [r["status"] for r in records] == ["missed", "missed"]
    assert all(r["delivery"]["loudness_margin_lu"] < 0 for r in records)
    plain = tamborix.level_files([tmp_path / "in"], tmp_path / "out2")
    assert all(r["status"] == "ok" and r["delivery"] is None for r in plain)
    with pytest.raises(ValueError, match="strict"):
        tamborix.level_file(tmp_path / "in" / "a.wav", tmp_path / "x.wav", strict=True)
    with pytest.raises(TypeError):
        tamborix.level_file(tmp_path / "in" / "a.wav", tmp_path / "x.wav", target="loud")
