// tamborix.level_file and the parts of tamborix.level_files: files through
// the tool's own file code, batches planned as the tool plans them.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "python/src/bindings.h"
#include "python/src/docstrings.h"
#include "python/src/file_run.h"
#include "python/src/keywords.h"
#include "tools/batch/batch_plan.h"
#include "tools/commands.h"

namespace py = pybind11;

namespace tamborix::python {

namespace {

// Paths as str, bytes or os.PathLike, as the file system spells them. A
// NUL byte would end the name the system is given early (another file):
// refused, as open() refuses it.
std::string PathText(py::handle path) {
  const py::object fs = py::module_::import("os").attr("fsencode")(path);
  std::string text = py::bytes(fs);
  if (text.find('\0') != std::string::npos) {
    throw py::value_error("embedded null byte in the path " + std::string(py::repr(path)));
  }
  return text;
}

// The keywords of level_file: the parameters, `measure`, and the output's
// options as the tool's: format="pcm16" is --format pcm16, dither=False
// --no-dither, quality=5 --quality 5, overwrite=False --no-overwrite.
void CheckedFileRun(const py::kwargs& keywords, FileRun* run) {
  run->settings = SettingsFromKeywords(
      keywords, 0,
      {"measure", "format", "dither", "quality", "overwrite", "codec", "bitrate", "audio_stream",
       "preset", "target", "true_peak", "strict"});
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
  // A container's: codec="ac3" is --codec ac3, bitrate=192 --bitrate 192,
  // audio_stream=1 --audio-stream 1.
  if (given("codec")) options.insert(options.end(), {"--codec", std::string(py::str(keywords["codec"]))});
  for (const auto& [keyword, option] : {std::pair<const char*, const char*>{"bitrate", "--bitrate"},
                                        {"audio_stream", "--audio-stream"}}) {
    if (!given(keyword)) continue;
    const py::handle v = keywords[keyword];
    if (PyBool_Check(v.ptr()) || !PyIndex_Check(v.ptr())) {
      throw py::type_error(std::string(keyword) + " must be a whole number");
    }
    options.insert(options.end(),
                   {option, std::string(py::str(py::int_(py::reinterpret_borrow<py::object>(v))))});
  }
  // Delivery's, as the tool's: preset="podcast" is --preset podcast,
  // target=-16 --target -16, true_peak=-1.5 --true-peak -1.5; strict=True
  // makes a missed target the record's status "missed".
  if (given("preset")) options.insert(options.end(), {"--preset", std::string(py::str(keywords["preset"]))});
  for (const auto& [keyword, option] : {std::pair<const char*, const char*>{"target", "--target"},
                                        {"true_peak", "--true-peak"}}) {
    if (!given(keyword)) continue;
    const py::handle v = keywords[keyword];
    if (PyBool_Check(v.ptr()) || !PyNumber_Check(v.ptr())) {
      throw py::type_error(std::string(keyword) + " must be a number");
    }
    options.insert(options.end(),
                   {option, std::string(py::repr(py::float_(py::reinterpret_borrow<py::object>(v))))});
  }
  if (given("strict") && truth("strict")) {
    options.push_back("--strict");
    run->strict = true;
  }
  if (given("measure")) run->measure = truth("measure");
  CheckOutputOptions(*run);
}

// The inputs of a batch and their outputs, named as the tool's batch names
// them, and the order the tool starts them in (indices, largest first);
// refusals as the tool's (ValueError).
py::tuple PlanFiles(const std::vector<std::string>& inputs, const std::string& outDir,
                    const std::string& outExt) {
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
  return py::make_tuple(pairs, py::cast(LargestFirst(plan.items)));
}

py::object Number(double v) { return std::isfinite(v) ? py::object(py::float_(v)) : py::none(); }

// A delivery's record: what was asked, what was achieved, the verdict and
// its margins (inside >= 0, outside < 0), as the tool's JSON report holds
// them.
py::dict DeliveryDict(const DeliveryOutcome& d) {
  py::dict r;
  r["preset"] = d.goal.preset.empty() ? py::object(py::none()) : py::object(py::str(d.goal.preset));
  r["target_lufs"] = d.goal.hasTarget ? Number(d.goal.targetLufs) : py::none();
  r["tolerance_lu"] = d.goal.hasTarget ? Number(d.goal.toleranceLu) : py::none();
  r["ceiling_dbtp"] = d.goal.ceilingDbtp;
  r["gain_db"] = Number(d.plan.gainDb);
  r["achieved_lufs"] = Number(d.achieved.integrated);
  r["true_peak_dbtp"] = Number(d.achieved.truePeak);
  r["loudness_pass"] = d.verdict.loudness.pass;
  r["loudness_margin_lu"] = d.goal.hasTarget ? Number(d.verdict.loudness.margin) : py::none();
  r["true_peak_pass"] = d.verdict.truePeak.pass;
  r["true_peak_margin_db"] = Number(d.verdict.truePeak.margin);
  r["met"] = d.Met();
  r["passes"] = d.passes;
  r["passes_why"] = d.why;
  return r;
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
  // Under strict=True a missed target is the record's status, as --strict
  // makes it the tool's exit status; the file is written all the same.
  const bool missed = std::any_of(result.deliveries.begin(), result.deliveries.end(),
                                  [](const DeliveryOutcome& d) { return !d.Met(); });
  record["status"] = run.strict && missed ? "missed" : "ok";
  record["reason"] = py::none();
  record["loudness_before"] = result.measured ? py::object(py::float_(result.before.integrated)) : py::none();
  record["loudness_after"] = result.measured ? py::object(py::float_(result.after.integrated)) : py::none();
  // The tool counts the frames only while it measures.
  record["frames"] = result.measured ? py::object(py::int_(result.frames)) : py::none();
  record["channels"] = result.measured ? py::object(py::int_(result.channels)) : py::none();
  record["rate"] = result.measured ? py::object(py::int_(result.rate)) : py::none();
  // A container with several audio streams: a record of each leveled one.
  py::list streams;
  for (const StreamResult& s : result.streams) {
    py::dict r;
    r["stream"] = s.stream;
    r["loudness_before"] = result.measured ? py::object(py::float_(s.before.integrated)) : py::none();
    r["loudness_after"] = result.measured ? py::object(py::float_(s.after.integrated)) : py::none();
    r["frames"] = s.frames;
    r["channels"] = s.channels;
    r["rate"] = s.rate;
    if (s.delivered) r["delivery"] = DeliveryDict(s.delivery);
    streams.append(r);
  }
  record["streams"] = streams;
  // The first (or only) leveled stream's delivery, None without one.
  record["delivery"] = result.deliveries.empty() ? py::object(py::none())
                                                 : py::object(DeliveryDict(result.deliveries[0]));
  return record;
}

// One measured file (or audio stream) as the tool's JSON report holds it.
py::dict EntryDict(const ReportEntry& e, py::handle path) {
  py::dict d;
  d["file"] = path;
  if (e.stream >= 0) d["stream"] = e.stream;
  d["channels"] = e.channels;
  d["sample_rate"] = e.rate;
  d["frames"] = e.frames;
  for (const auto& [key, value] : LoudnessDict(e.loudness)) d[key] = value;
  return d;
}

py::object MeasureFileRecord(py::handle path) {
  const std::string text = PathText(path);
  std::vector<ReportEntry> entries;
  {
    py::gil_scoped_release unlocked;
    entries = MeasureFile(text, true);
  }
  if (entries.size() == 1) return EntryDict(entries[0], path);
  py::list streams;
  for (const ReportEntry& e : entries) streams.append(EntryDict(e, path));
  return streams;
}

}  // namespace

void DefineFileFunctions(py::module_& m) {
  m.def("level_file", &LevelFileRecord, py::arg("src"), py::arg("dst"), kLevelFileDoc);
  m.def("measure_file", &MeasureFileRecord, py::arg("path"), kMeasureFileDoc);
  m.def("_check_file_params", [](const py::kwargs& keywords) {
    FileRun run;
    CheckedFileRun(keywords, &run);
  });
  m.def("_plan_batch", &PlanFiles, py::arg("paths"), py::arg("out_dir"), py::arg("out_ext"));
}

}  // namespace tamborix::python
