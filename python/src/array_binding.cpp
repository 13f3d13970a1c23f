// tamborix.level and tamborix.measure: whole arrays through the tool's code.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>

#include "python/src/array_run.h"
#include "python/src/audio_array.h"
#include "python/src/bindings.h"
#include "python/src/docstrings.h"
#include "python/src/keywords.h"

namespace py = pybind11;

namespace tamborix::python {

namespace {

// Binds whole-array leveling and measuring to Python. Both functions check their arguments and
// take the array while holding the interpreter lock, release it for the long computation on raw
// samples, and hold it again to build the Python result.
py::array Level(py::handle audioObject, int64_t rate, const py::kwargs& keywords) {
  const AudioArray audio = TakeAudio(audioObject, "audio");
  // Needs the channel count, so the array has to be taken first.
  const LevelSettings settings = SettingsFromKeywords(keywords, audio.channels);
  const uint32_t r = CheckedRate(rate);
  const StreamRoom room = RoomFor(audio.frames, settings);
  // Larger than the result: `room.total` also covers the delay at the front and spare space for
  // the last chunk, which is written whole.
  FloatArray stream({room.total, static_cast<int64_t>(audio.channels)});
  float* const out = stream.mutable_data();
  {
    py::gil_scoped_release unlocked;
    LevelFrames(audio.Data(), audio.frames, audio.channels, r, settings, out);
  }
  // The output is a view of the stream's aligned frames, shaped as the input.
  const py::object aligned = stream[py::slice(room.lead, room.lead + audio.frames, 1)];
  // The stream is always frames by channels, so the reshape restores whatever shape
  // `audio.samples` has.
  return aligned.attr("reshape")(audio.samples.attr("shape"));
}

py::dict Measure(py::handle audioObject, int64_t rate) {
  const AudioArray audio = TakeAudio(audioObject, "audio");
  const uint32_t r = CheckedRate(rate);
  Loudness loudness;
  {
    // The scope ends before LoudnessDict, which creates Python objects and so needs the lock back.
    py::gil_scoped_release unlocked;
    loudness = MeasureFrames(audio.Data(), audio.frames, audio.channels, r);
  }
  return LoudnessDict(loudness);
}

}  // namespace

// The caller must hold the interpreter lock. The keys are what Python code looks up, so renaming
// one breaks its users.
py::dict LoudnessDict(const Loudness& l) {
  py::dict d;
  d["integrated_lufs"] = l.integrated;
  d["loudness_range_lu"] = l.range;
  d["sample_peak_dbfs"] = l.samplePeak;
  d["true_peak_dbtp"] = l.truePeak;
  d["momentary_max_lufs"] = l.momentaryMax;
  d["short_term_max_lufs"] = l.shortTermMax;
  d["non_finite_samples"] = l.nonFinite;
  return d;
}

void DefineArrayFunctions(py::module_& m) {
  // Level's further keyword arguments have no py::arg here; pybind11 collects them into
  // `keywords`.
  m.def("level", &Level, py::arg("audio"), py::arg("rate"), kLevelDoc);
  m.def("measure", &Measure, py::arg("audio"), py::arg("rate"), kMeasureDoc);
}

}  // namespace tamborix::python
