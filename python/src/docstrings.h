// The docstrings of the extension module.
#ifndef TAMBORIX_PYTHON_DOCSTRINGS_H
#define TAMBORIX_PYTHON_DOCSTRINGS_H

#include "python/src/keywords.h"

namespace tamborix::python {

// Help text handed to pybind11 when the bindings define the class and functions. These are string
// literals, so their pointers stay valid for the whole run, while ParameterDoc builds its texts at
// run time from each keyword's range and has to store them. Nothing checks the wording against the
// code: a changed default, limit, exception or result key has to be changed here by hand as well.
inline constexpr const char* kModuleDoc =
    "The Tamborix loudness leveler: arrays streamed through a leveler, arrays and files\n"
    "leveled and measured by the code of the tamborix command-line tool.";

// The signature is written out because the constructor takes its parameters as py::kwargs, so a
// generated one could not show their names or defaults. The rate limits are the midpoints between
// tables: (32000 + 44100) / 2 = 38050 and (44100 + 48000) / 2 = 46050, so 40000 Hz runs with the
// 44100 Hz tables.
inline constexpr const char* kLevelerDoc = R"(Leveler(rate, channels, *, mode=1, leveling=True, input_gain=0, output_gain=0, bypass_gain=0, front_trim=-3, center_trim=0, back_trim=-3, side_trim=-3, side_pair=None)

One leveler stream, as a plugin host runs it: blocks of any size in, the
stream's next frames out, the leveler's delay (``latency`` frames) included.

rate: in Hz; the leveler runs with the tables of 32000, 44100 or 48000 Hz,
whichever is nearest (below 38050 Hz the 32000 Hz ones, from 46050 Hz the
48000 Hz ones); the rate is never refused.
channels: 1 to 8, in WAV order (FL FR FC LFE BL BR SL SR). One channel is
leveled as the tamborix tool levels a mono file.

The keywords set the parameters, each also a property that can be read and
set at any time (the range is the tamborix tool's; a value outside it raises
ValueError). Gains and trims are in whole dB; the leveler stores them as
linear factors and reads one back as set or 1 dB nearer to 0. side_pair=None
is the tool's choice for the channel count: on for 7 and 8 channels, whose
last ones feed the side pair.

Samples that are not finite are taken as 0.0, and samples beyond +-2**20 as
that bound, as the leveler takes them.

One object is used by one thread at a time (a second thread's process(),
reset() or close() raises ValueError); different objects run in parallel
threads, the GIL released while they process.)";

// The output is allocated by AudioLike with the block's own number of dimensions, so a mono (n,)
// block gives (n,) and (n, 1) gives (n, 1). Conversion by value means an int16 sample of 16384
// arrives as 16384.0, not 0.5. With a latency of 100, two blocks of 64 frames return 64 silent
// frames, then 36 silent and 28 leveled ones.
inline constexpr const char* kProcessDoc = R"(Streams a block of frames: a float32 array of shape (frames, channels),
C-contiguous (other real dtypes and layouts are converted by value, not
scaled: pass samples in -1.0 to 1.0); for one channel also shape (frames,).
Any number of frames, 0 included. Returns the stream's next frames as a new
float32 array of the block's shape: the first ``latency`` frames of the
stream are silence, the leveled input follows.)";

// After a reset the stream's first latency frames are silence again, so a caller who trims the
// delay must trim it anew.
inline constexpr const char* kResetDoc =
    "Starts the stream afresh (the delay line silent, the leveling state new); the\n"
    "parameters keep their values.";

// Closing twice works because resetting an empty unique_ptr does nothing; later calls fail in
// Open(), which finds no leveler. __exit__ returns None, so an exception raised inside the with
// block still reaches the caller.
inline constexpr const char* kCloseDoc =
    "Releases the leveler. Afterwards every method and property raises ValueError;\n"
    "closing twice is allowed. `with Leveler(...) as l:` closes on leaving.";

// Asked of the leveler on each read, not stored, so a caller who switches leveling in mid-stream
// has to read it again.
inline constexpr const char* kLatencyDoc =
    "The stream's delay in frames with the current settings (the leveler's staging\n"
    "block and its look-ahead, which is shorter while leveling is off).";

// Unlike process(), output frame n belongs to input frame n. For 1000 frames and a latency of 100,
// that amounts to streaming 1100 frames, the last 100 of them silence, and dropping the first 100
// that come out.
inline constexpr const char* kLevelDoc = R"(level(audio, rate, **params) -> numpy.ndarray

The whole array leveled as ``tamborix level`` levels a file, sample for
sample what it writes as float: the same length, aligned with the input
(the leveler's delay removed, its tail flushed with silence). audio is
(frames, channels) with 1 to 8 channels, or 1-D for mono; it is converted
to float32 as for Leveler.process. params are Leveler's keywords. Returns a
new float32 array of the input's shape.)";

// The figures come from LoudnessDict, whose entries EntryDict also copies into measure_file's
// result, so a key renamed there changes both functions.
inline constexpr const char* kMeasureDoc = R"(measure(audio, rate) -> dict

The loudness of an array as the tamborix tool reports it (the project's
BS.1770-4 / EBU R 128 meter): a dict with integrated_lufs, loudness_range_lu
(EBU Tech 3342, short-term values every 100 ms), sample_peak_dbfs,
true_peak_dbtp, momentary_max_lufs, short_term_max_lufs and
non_finite_samples (NaN measured as 0, infinities as full scale); silence
measures -inf LUFS and dBFS. Channels are weighted in WAV order (quad, 5.0,
5.1 and 7.1 layouts; the LFE not counted). The GIL is released while it
measures. Raises ValueError for a rate the meter cannot take (below
3364 Hz).)";

// Exactly one entry gives a bare dict, any other count a list. The file key holds the path object
// the caller passed, not its encoded text, and stream is set only when the entry's index is 0 or
// more.
inline constexpr const char* kMeasureFileDoc = R"(measure_file(path) -> dict

A sound file measured as ``tamborix measure`` measures it (libsndfile's
formats, and containers through FFmpeg): a dict with file, channels,
sample_rate, frames and the figures of measure(); a list of such dicts, each
with its stream, for a container of several audio streams. Channels are
weighted by the file's channel map. The GIL is released while it reads.
Raises ValueError for a file the meter cannot take and RuntimeError for one
that cannot be read.)";

// The binding takes **kwargs, so a new option needs its name in CheckedFileRun's list and its
// translation there, besides this text. An option given as None counts as absent. quality, bitrate
// and audio_stream refuse bools and floats with TypeError; target and true_peak take any number
// but a bool and pass it on as a float's repr, so target=-16 becomes --target -16.0. In a
// delivery, gain, loudness, peak and margin figures that are not finite come back as None.
inline constexpr const char* kLevelFileDoc = R"(level_file(src, dst, *, format=None, dither=True, quality=None, overwrite=True, measure=True, codec=None, bitrate=None, audio_stream=None, preset=None, target=None, true_peak=None, strict=False, **params) -> dict

Levels the sound file src into dst through the tamborix tool's own file code,
so that dst has the bytes ``tamborix level`` writes with the same options.
The output options are the tool's, read by its own parser: format is its
--format value ("pcm16", "pcm24", "pcm32", "float", "double"; None: the
input's, where dst's extension holds it), dither=False is --no-dither,
quality (0 to 10, lossy outputs) is --quality, overwrite=False is
--no-overwrite; for a container read or written through FFmpeg (.mp4, .m4a,
.mkv, ...) codec is --codec, bitrate (kb/s) --bitrate, audio_stream
--audio-stream. Delivery's are the tool's too: preset ("podcast",
"streaming", "ebu-r128", "ebu-r128-s1", "atsc-a85") is --preset, target
(LUFS) --target, true_peak (dBTP) --true-peak, strict=True --strict, which
makes a missed target or ceiling the record's status "missed" (dst is
written all the same; nothing is raised). measure=False skips the loudness measurement of both files
(which costs more than the leveling, as --no-report does for the tool).
params are Leveler's keywords (side_pair=None: the tool's choice for the
file's channels). dst appears only when complete. Returns a record: input,
output, status ("ok"), reason (None), loudness_before and loudness_after
(integrated LUFS), frames, channels and rate (all four None when not
measured) and streams: for a container with several audio streams, a record
of each leveled one (stream, its ffprobe index, loudness_before,
loudness_after, frames, channels, rate, and its delivery), else empty; and
delivery: None without a target, ceiling or preset, else the verdict on dst
as written (as it decodes, for a lossy format): preset, target_lufs,
tolerance_lu, ceiling_dbtp, gain_db, achieved_lufs, true_peak_dbtp,
loudness_pass, loudness_margin_lu, true_peak_pass, true_peak_margin_db (the
margins inside the bound >= 0, outside < 0), met, passes and passes_why. Raises ValueError for what the tool refuses before it starts (a
bad value, an output format it cannot write, dst naming src) and
RuntimeError for a file that cannot be read or written.)";

// "input gain, -144 to 30" for a value; the switches say what they do.
const char* ParameterDoc(const Keyword& keyword);

}  // namespace tamborix::python

#endif  // TAMBORIX_PYTHON_DOCSTRINGS_H
