// tamborix._tamborix: the extension module behind the tamborix package.
// Leveler streams one tech object; level, measure and level_file run the
// file tool's own code on arrays and files. The GIL is released while
// samples are processed.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "python/src/array_run.h"
#include "python/src/audio_array.h"
#include "python/src/docstrings.h"
#include "python/src/file_run.h"
#include "python/src/keywords.h"
#include "python/src/stream_leveler.h"
#if __has_include("tools/batch_plan.h")
#include "tools/batch_plan.h"
#define TAMBORIX_HAS_BATCH_PLAN 1
#endif
#include "tools/errors.h"

namespace py = pybind11;

namespace tamborix::python {

namespace {

// A sample rate as the tech takes it: any positive 32-bit value (snapped to
// the tech's tables, not refused).
uint32_t CheckedRate(int64_t rate) {
  if (rate < 1 || rate > std::numeric_limits<uint32_t>::max()) {
    throw py::value_error("rate must be a positive number of Hz, not " + std::to_string(rate));
  }
  return static_cast<uint32_t>(rate);
}

// The Python object: a StreamLeveler that one thread at a time may
// process, reset or close. The flags are read and written with the GIL
// held, so they need no lock of their own.
class Leveler {
 public:
  Leveler(int64_t rate, int channels, const py::kwargs& keywords) {
    if (channels < 1 || channels > kMaxChannels) {
      throw py::value_error("channels must be 1 to " + std::to_string(kMaxChannels) + ", not " +
                            std::to_string(channels));
    }
    const LevelSettings settings = SettingsFromKeywords(keywords, channels);
    leveler_ = std::make_unique<StreamLeveler>(CheckedRate(rate), channels, settings);
  }

  StreamLeveler& Open() const {
    if (!leveler_) throw py::value_error("the Leveler is closed");
    return *leveler_;
  }

  py::array Process(py::handle block) {
    // Marked in use first: taking the block may run Python code (an
    // object's __array__), and another thread with it.
    Exclusive use(*this);
    StreamLeveler& leveler = Open();
    const AudioArray audio = TakeAudio(block, "block");
    if (audio.channels != leveler.Channels()) {
      throw py::value_error("block has " + std::to_string(audio.channels) +
                            " channels; this Leveler takes " + std::to_string(leveler.Channels()));
    }
    FloatArray out = AudioLike(audio);
    float* const output = out.mutable_data();
    py::gil_scoped_release unlocked;
    leveler.Process(audio.Data(), audio.frames, output);
    return std::move(out);
  }

  void Reset() {
    Exclusive use(*this);
    Open().Reset();
  }

  void Close() {
    if (busy_) throw py::value_error("the Leveler is in use by another call (one thread at a time)");
    leveler_.reset();
  }

  bool Closed() const { return !leveler_; }

 private:
  // Marks the object as in use for a scope; a second thread is refused.
  class Exclusive {
   public:
    explicit Exclusive(Leveler& l) : l_(l) {
      if (l_.busy_) throw py::value_error("the Leveler is in use by another call (one thread at a time)");
      l_.busy_ = true;
    }
    // Runs with the GIL held again: a release in the scope ends first.
    ~Exclusive() { l_.busy_ = false; }

   private:
    Leveler& l_;
  };

  std::unique_ptr<StreamLeveler> leveler_;
  bool busy_ = false;
};

void DefineLeveler(py::module_& m) {
  py::class_<Leveler> c(m, "Leveler", kLevelerDoc);
  c.def(py::init([](int64_t rate, int channels, const py::kwargs& keywords) {
          return std::make_unique<Leveler>(rate, channels, keywords);
        }),
        py::arg("rate"), py::arg("channels"))
      .def("process", &Leveler::Process, py::arg("block"), kProcessDoc)
      .def("reset", &Leveler::Reset, kResetDoc)
      .def("close", &Leveler::Close, kCloseDoc)
      .def("__enter__", [](Leveler& l) -> Leveler& { l.Open(); return l; },
           py::return_value_policy::reference_internal)
      .def("__exit__", [](Leveler& l, py::args) { l.Close(); })
      .def_property_readonly("closed", &Leveler::Closed, "True once close() has run.")
      .def_property_readonly("rate", [](const Leveler& l) { return l.Open().Rate(); },
                             "The sample rate given, in Hz (the tech snaps it to its tables).")
      .def_property_readonly("channels", [](const Leveler& l) { return l.Open().Channels(); },
                             "The channel count given.")
      .def_property_readonly("latency", [](const Leveler& l) { return l.Open().Latency(); },
                             kLatencyDoc);
  for (const Keyword& k : Keywords()) {
    const uint32_t id = k.id;
    const bool isSwitch = k.value == nullptr;
    c.def_property(
        k.name.c_str(),
        [id, isSwitch](const Leveler& l) -> py::object {
          const int32_t v = l.Open().Get(id);
          if (isSwitch) return py::bool_(v != 0);
          return py::int_(v);
        },
        [id](Leveler& l, py::handle value) {
          StreamLeveler& leveler = l.Open();
          leveler.Set(id, CheckedValue(KeywordFor(id), value));
        },
        ParameterDoc(k));
  }
}

}  // namespace

const char* ParameterDoc(const Keyword& k) {
  // Kept for the life of the module: pybind11 holds the pointer.
  static std::deque<std::string> texts;
  if (k.value == nullptr) {
    texts.push_back(k.id == kLevelingId
                        ? "Leveling on (True) or off (False: the signal delayed, times the bypass gain)."
                        : "The side pair (channels 7 and 8) leveled (True) or silent (False).");
  } else {
    const ValueParameter& p = *k.value;
    texts.push_back(std::string(p.help) + ", a whole number from " + std::to_string(p.lowest) +
                    " to " + std::to_string(p.highest) + ".");
  }
  return texts.back().c_str();
}

namespace {

py::array Level(py::handle audioObject, int64_t rate, const py::kwargs& keywords) {
  const AudioArray audio = TakeAudio(audioObject, "audio");
  const LevelSettings settings = SettingsFromKeywords(keywords, audio.channels);
  const uint32_t r = CheckedRate(rate);
  FloatArray out = AudioLike(audio);
  float* const output = out.mutable_data();
  {
    py::gil_scoped_release unlocked;
    LevelFrames(audio.Data(), audio.frames, audio.channels, r, settings, output);
  }
  return std::move(out);
}

py::dict LoudnessDict(const Loudness& l) {
  py::dict d;
  d["integrated_lufs"] = l.integrated;
  d["loudness_range_lu"] = l.range;
  d["sample_peak_dbfs"] = l.samplePeak;
  d["true_peak_dbtp"] = l.truePeak;
  return d;
}

py::dict Measure(py::handle audioObject, int64_t rate) {
  const AudioArray audio = TakeAudio(audioObject, "audio");
  const uint32_t r = CheckedRate(rate);
  Loudness loudness;
  {
    py::gil_scoped_release unlocked;
    loudness = MeasureFrames(audio.Data(), audio.frames, audio.channels, r);
  }
  return LoudnessDict(loudness);
}

// Paths as str, bytes or os.PathLike, as the file system spells them.
std::string PathText(py::handle path) {
  const py::object fs = py::module_::import("os").attr("fsencode")(path);
  return std::string(py::bytes(fs));
}

// The keywords of level_file: the parameters, `measure`, and the output's
// options as the tool's: format="pcm16" is --format pcm16, dither=False
// --no-dither, quality=5 --quality 5, overwrite=False --no-overwrite.
void CheckedFileRun(const py::kwargs& keywords, FileRun* run) {
  run->settings =
      SettingsFromKeywords(keywords, 0, {"measure", "format", "dither", "quality", "overwrite"});
  auto given = [&](const char* name) { return keywords.contains(name) && !keywords[name].is_none(); };
  auto truth = [&](const char* name) {
    const int t = PyObject_IsTrue(keywords[name].ptr());
    if (t < 0) throw py::error_already_set();
    return t == 1;
  };
  std::vector<std::string>& options = run->outputOptions;
  if (given("format")) options.insert(options.end(), {"--format", std::string(py::str(keywords["format"]))});
  if (given("dither") && !truth("dither")) options.push_back("--no-dither");
  if (given("quality")) {
    const py::handle q = keywords["quality"];
    if (PyBool_Check(q.ptr()) || !PyIndex_Check(q.ptr())) {
      throw py::type_error("quality must be a whole number");
    }
    options.insert(options.end(), {"--quality", std::string(py::str(py::int_(py::reinterpret_borrow<py::object>(q))))});
  }
  if (given("overwrite") && !truth("overwrite")) options.push_back("--no-overwrite");
  if (given("measure")) run->measure = truth("measure");
  CheckOutputOptions(*run);
}

// The inputs of a batch and their outputs, named as the tool's batch names
// them; refusals as the tool's (ValueError).
py::list PlanFiles(const std::vector<std::string>& inputs, const std::string& outDir,
                   const std::string& outExt) {
#ifndef TAMBORIX_HAS_BATCH_PLAN
  (void)inputs;
  (void)outDir;
  (void)outExt;
  throw py::type_error("level_files needs the tool's batch plan (tools/batch_plan.h)");
#else
  BatchRequest request;
  request.inputs = inputs;
  request.outDir = outDir;
  request.outExt = outExt;
  const BatchPlan plan = PlanBatch(request);
  const py::object decode = py::module_::import("os").attr("fsdecode");
  py::list pairs;
  for (const BatchItem& item : plan.items) {
    pairs.append(py::make_tuple(decode(py::bytes(item.input)), decode(py::bytes(item.output))));
  }
  return pairs;
#endif
}

py::dict LevelFileRecord(py::handle src, py::handle dst, const py::kwargs& keywords) {
  FileRun run;
  run.input = PathText(src);
  run.output = PathText(dst);
  CheckedFileRun(keywords, &run);
  FileResult result;
  {
    py::gil_scoped_release unlocked;
    result = RunFile(run);
  }
  py::dict record;
  record["input"] = src;
  record["output"] = dst;
  record["status"] = "ok";
  record["reason"] = py::none();
  record["loudness_before"] = result.measured ? py::object(py::float_(result.before.integrated)) : py::none();
  record["loudness_after"] = result.measured ? py::object(py::float_(result.after.integrated)) : py::none();
  // The tool counts the frames only while it measures.
  record["frames"] = result.measured ? py::object(py::int_(result.frames)) : py::none();
  record["channels"] = result.measured ? py::object(py::int_(result.channels)) : py::none();
  record["rate"] = result.measured ? py::object(py::int_(result.rate)) : py::none();
  return record;
}

}  // namespace

}  // namespace tamborix::python

PYBIND11_MODULE(_tamborix, m) {
  using namespace tamborix::python;
  m.doc() = kModuleDoc;
  // The tool's two kinds of failure: what the call asks for (a bad value,
  // a format the tool does not write) and what the run meets (a file that
  // cannot be read or written).
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const tamborix::UsageError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const tamborix::RunError& e) {
      PyErr_SetString(PyExc_RuntimeError, e.what());
    }
  });
  DefineLeveler(m);
  m.def("level", &Level, py::arg("audio"), py::arg("rate"), kLevelDoc);
  m.def("measure", &Measure, py::arg("audio"), py::arg("rate"), kMeasureDoc);
  m.def("level_file", &LevelFileRecord, py::arg("src"), py::arg("dst"), kLevelFileDoc);
  m.def("_check_file_params", [](const py::kwargs& keywords) {
    FileRun run;
    CheckedFileRun(keywords, &run);
  });
  m.def("_plan_batch", &PlanFiles, py::arg("paths"), py::arg("out_dir"), py::arg("out_ext"));
  py::list names;
  for (const Keyword& k : Keywords()) names.append(k.name);
  m.attr("PARAMETERS") = py::tuple(names);
}
