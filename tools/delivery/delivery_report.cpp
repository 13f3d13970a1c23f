/*
 * Formats delivery results as text, JSON and CSV strings and leaves writing them to the caller.
 * The small helpers at the top decide how a missing value looks in each format, and the larger
 * functions join their pieces in a fixed order. Each CSV header has a row function after it that
 * must emit the same cells in the same order, or values land under the wrong names.
 */
#include "tools/delivery/delivery_report.h"

#include <cmath>
#include <initializer_list>
#include <cstdio>
#include <string>

namespace tamborix {

namespace {

std::string Number(const char* format, double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, v);
  return buffer;
}

// "-16.0 LUFS", or "-inf LUFS" for what could not be measured.
std::string Level(double v, const char* unit) {
  // NaN and positive infinity print as -inf too, so a level never shows as "nan".
  if (!std::isfinite(v)) return std::string("-inf ") + unit;
  return Number("%.1f ", v) + unit;
}

// JSON has no literal for NaN or infinity, so these become null and the document still parses.
std::string JsonValue(double v) { return std::isfinite(v) ? Number("%.2f", v) : "null"; }
std::string JsonBool(bool v) { return v ? "true" : "false"; }
// An unmeasured value leaves its cell empty; the caller still writes the comma, which keeps later
// columns in place.
std::string CsvNumber(double v) { return std::isfinite(v) ? Number("%.2f", v) : ""; }

// A preset with a target reads "name: target -16.0 LUFS +-1.0 LU, true peak at most -1.0 dBTP".
// The ceiling is printed whether or not there is a target.
std::string AskedFor(const DeliveryGoal& goal) {
  std::string s = goal.preset.empty() ? "" : goal.preset + ": ";
  if (goal.hasTarget) {
    s += "target " + Level(goal.targetLufs, "LUFS") + Number(" +-%.1f LU, ", goal.toleranceLu);
  }
  s += "true peak at most " + Level(goal.ceilingDbtp, "dBTP");
  if (goal.hasShortTermMax) s += ", short-term at most " + Level(goal.shortTermMaxLufs, "LUFS");
  return s;
}

std::string LimiterText(const LimiterStats& s) {
  if (s.limitedFrames == 0) return "limiter on, idle";
  // 100.0 comes first so that the division is done in floating point: 500 limited frames of 48000
  // print as 1.0%.
  const double share = s.frames > 0 ? 100.0 * s.limitedFrames / s.frames : 0.0;
  return Number("limiter on, up to %.1f dB", s.maxReductionDb) + Number(" on %.1f%% of the time", share) +
         " in " + std::to_string(s.episodes) + (s.episodes == 1 ? " run" : " runs");
}

// "passes    4: 1 measuring the leveled stream; 2 trials ...; 1 writing"
std::string PassesLine(const DeliveryOutcome& o) {
  std::string s = "passes    " + std::to_string(o.passes) + ":";
  for (size_t i = 0; i < o.why.size(); ++i) s += (i == 0 ? " " : "; ") + o.why[i];
  return s + "\n";
}

std::string VerdictText(const DeliveryOutcome& o) {
  const DeliveryGoal& goal = o.goal;
  std::string s = "delivery  " + AskedFor(goal) + "; ";
  if (!o.plan.measurable) {
    s += "the input is too short for an integrated loudness: no gain";
  } else {
    s += Number("gain %+.1f dB", o.plan.gainDb);
  }
  s += ", " + (goal.limit ? LimiterText(o.limiter) : std::string("no limiter"));
  s += "; achieved " + Level(o.achieved.integrated, "LUFS") + ", " +
       Level(o.achieved.truePeak, "dBTP") + ": ";
  if (o.Met()) return s + "met\n";
  s += "missed";
  if (goal.hasTarget && o.verdict.measurable && !o.verdict.loudness.pass) {
    // Negative means too quiet: -18.2 LUFS against a target of -16.0 gives -2.2, printed as "2.2
    // LU under the target".
    const double off = o.achieved.integrated - goal.targetLufs;
    s += Number(", %.1f LU ", std::fabs(off)) + (off < 0 ? "under" : "over") + " the target";
    // Without a limiter the ceiling can hold the gain back. A plan of 3.0 dB where 5.5 was wanted
    // adds "the ceiling allows +3.0 dB of the +5.5 dB asked for".
    if (!goal.limit && o.plan.gainDb < o.plan.wantedDb) {
      s += Number(" (the ceiling allows %+.1f dB", o.plan.gainDb) +
           Number(" of the %+.1f dB asked for)", o.plan.wantedDb);
    }
  }
  if (!o.verdict.truePeak.pass) {
    // A failed margin is negative, so it is negated to print an excess: -0.4 becomes "0.4 dB over
    // the ceiling".
    s += Number(", true peak %.1f dB over the ceiling", -o.verdict.truePeak.margin);
  }
  if (o.verdict.hasShortTermMax && !o.verdict.shortTerm.pass) {
    s += Number(", short-term maximum %.1f LU over its limit", -o.verdict.shortTerm.margin);
  }
  return s + "\n";
}

}  // namespace

std::string DeliveryLine(const DeliveryOutcome& o) { return VerdictText(o) + PassesLine(o); }

std::string DeliveryJson(const DeliveryOutcome& o) {
  const DeliveryGoal& goal = o.goal;
  // Target minus achieved, the opposite sign to the text line's difference: -16.0 against -18.2
  // gives 2.20, positive when too quiet. It stays 0 when there is no target, when loudness passed
  // and when it could not be measured, so 0 alone does not mean delivery was met.
  const double missed = goal.hasTarget && o.verdict.measurable && !o.verdict.loudness.pass
                            ? goal.targetLufs - o.achieved.integrated
                            : 0.0;
  std::string s = "  \"delivery\": {";
  s += "\"preset\": " + (goal.preset.empty() ? std::string("null") : JsonString(goal.preset));
  s += ", \"target_lufs\": " + (goal.hasTarget ? JsonValue(goal.targetLufs) : "null");
  s += ", \"tolerance_lu\": " + (goal.hasTarget ? JsonValue(goal.toleranceLu) : "null");
  s += ", \"ceiling_dbtp\": " + JsonValue(goal.ceilingDbtp);
  s += ", \"limiter\": " + JsonBool(goal.limit);
  s += ", \"measurable\": " + JsonBool(o.plan.measurable);
  s += ", \"leveled_lufs\": " + JsonValue(o.leveled.integrated);
  s += ", \"leveled_true_peak_dbtp\": " + JsonValue(o.leveled.truePeak);
  s += ", \"wanted_gain_db\": " + JsonValue(o.plan.wantedDb);
  s += ", \"gain_db\": " + JsonValue(o.plan.gainDb);
  s += ", \"achieved_lufs\": " + JsonValue(o.achieved.integrated);
  s += ", \"true_peak_dbtp\": " + JsonValue(o.achieved.truePeak);
  s += ", \"limited_frames\": " + std::to_string(o.limiter.limitedFrames);
  s += ", \"limited_runs\": " + std::to_string(o.limiter.episodes);
  s += ", \"max_reduction_db\": " + JsonValue(o.limiter.maxReductionDb);
  s += ", \"passes\": " + std::to_string(o.passes);
  s += ", \"trials\": " + std::to_string(o.trials);
  s += ", \"writes\": " + std::to_string(o.writes);
  s += ", \"limiter_ceiling_dbtp\": " + JsonValue(o.plan.limiterCeilingDbtp);
  // These members appear only when the written file was decoded and measured again. The achieved
  // figures above then come from the decoded file, and these stand beside them as a second set.
  if (o.decoded) {
    s += ", \"encoded_lufs\": " + JsonValue(o.handed.integrated);
    s += ", \"encoded_true_peak_dbtp\": " + JsonValue(o.handed.truePeak);
    s += ", \"kept\": " + std::to_string(o.kept);
  }
  s += ", \"passes_why\": [";
  for (size_t i = 0; i < o.why.size(); ++i) s += (i == 0 ? "" : ", ") + JsonString(o.why[i]);
  s += "]";
  if (goal.hasShortTermMax) {
    s += ", \"short_term_max_limit_lufs\": " + JsonValue(goal.shortTermMaxLufs);
    s += ", \"short_term_max_lufs\": " + JsonValue(o.achieved.shortTermMax);
    s += ", \"short_term_pass\": " + JsonBool(o.verdict.shortTerm.pass);
    s += ", \"short_term_margin_lu\": " + JsonValue(o.verdict.shortTerm.margin);
  }
  s += ", \"met\": " + JsonBool(o.Met());
  s += ", \"missed_by_lu\": " + JsonValue(missed);
  return s + "}";
}

std::string VerdictLine(const DeliveryGoal& goal, const Verdict& v) {
  std::string s = "  " + AskedFor(goal) + ": ";
  if (goal.hasTarget) {
    // A file too short to measure fails the loudness goal outright, and no margin is printed
    // because there is none.
    if (!v.measurable) {
      s += "loudness fail (too short for an integrated loudness)";
    } else {
      // The sign of the margin is given in words: -0.5 prints as "0.5 LU outside the tolerance".
      s += std::string("loudness ") + (v.loudness.pass ? "pass" : "fail") +
           Number(" (%.1f LU ", std::fabs(v.loudness.margin)) +
           (v.loudness.pass ? "inside" : "outside") + " the tolerance)";
    }
    s += ", ";
  }
  s += std::string("true peak ") + (v.truePeak.pass ? "pass" : "fail");
  // A margin that is not finite has no figure worth printing, so pass or fail stands alone.
  if (std::isfinite(v.truePeak.margin)) {
    s += Number(" (%.1f dB ", std::fabs(v.truePeak.margin)) +
         (v.truePeak.pass ? "under" : "over") + " the ceiling)";
  }
  if (v.hasShortTermMax) {
    s += std::string(", short-term ") + (v.shortTerm.pass ? "pass" : "fail");
    if (std::isfinite(v.shortTerm.margin)) {
      s += Number(" (%.1f LU ", std::fabs(v.shortTerm.margin)) +
           (v.shortTerm.pass ? "under" : "over") + " the limit)";
    }
  }
  return s + (v.Pass() ? ": pass\n" : ": FAIL\n");
}

// The loudness and short-term results are left out when the goal lacks them, whereas target_lufs
// and tolerance_lu stay as null. A reader must test for the first kind before using them.
std::string VerdictJson(const DeliveryGoal& goal, const Verdict& v) {
  std::string s = "{\"preset\": " + (goal.preset.empty() ? std::string("null") : JsonString(goal.preset));
  s += ", \"target_lufs\": " + (goal.hasTarget ? JsonValue(goal.targetLufs) : "null");
  s += ", \"tolerance_lu\": " + (goal.hasTarget ? JsonValue(goal.toleranceLu) : "null");
  s += ", \"ceiling_dbtp\": " + JsonValue(goal.ceilingDbtp);
  s += ", \"measurable\": " + JsonBool(v.measurable);
  if (goal.hasTarget) {
    s += ", \"loudness_pass\": " + JsonBool(v.loudness.pass);
    s += ", \"loudness_margin_lu\": " + JsonValue(v.loudness.margin);
  }
  s += ", \"true_peak_pass\": " + JsonBool(v.truePeak.pass);
  s += ", \"true_peak_margin_db\": " + JsonValue(v.truePeak.margin);
  if (v.hasShortTermMax) {
    s += ", \"short_term_max_limit_lufs\": " + JsonValue(goal.shortTermMaxLufs);
    s += ", \"short_term_pass\": " + JsonBool(v.shortTerm.pass);
    s += ", \"short_term_margin_lu\": " + JsonValue(v.shortTerm.margin);
  }
  s += ", \"pass\": " + JsonBool(v.Pass());
  return s + "}";
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles each quote
// inside: a"b,c becomes "a""b,c". Other text, the empty string included, is returned as it is.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string s = "\"";
  for (char ch : text) s += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return s + "\"";
}

namespace {

// The columns of one measured file, under a prefix such as "input_".
std::string LoudnessColumns(const std::string& prefix = "") {
  std::string s;
  for (const char* name : {"integrated_lufs", "loudness_range_lu", "sample_peak_dbfs",
                           "true_peak_dbtp", "momentary_max_lufs", "short_term_max_lufs"}) {
    s += (s.empty() ? "" : ",") + prefix + name;
  }
  return s;
}

// Six cells in the order of LoudnessColumns, with no comma before or after.
std::string LoudnessCells(const Loudness& l) {
  return CsvNumber(l.integrated) + "," + CsvNumber(l.range) + "," + CsvNumber(l.samplePeak) + "," +
         CsvNumber(l.truePeak) + "," + CsvNumber(l.momentaryMax) + "," + CsvNumber(l.shortTermMax);
}

std::string PassCell(bool pass) { return pass ? "pass" : "fail"; }

}  // namespace

// The columns depend on the goal: 4 for the file and 6 for loudness, 9 more when a goal is active
// and another 3 with a short-term limit. Rows must be made with the same goal.
std::string MeasureCsvHeader(const DeliveryGoal& goal) {
  std::string s = "file,channels,sample_rate,frames," + LoudnessColumns();
  if (goal.active) {
    s += ",preset,target_lufs,tolerance_lu,ceiling_dbtp,loudness,loudness_margin_lu,true_peak,"
         "true_peak_margin_db,verdict";
    if (goal.hasShortTermMax) s += ",short_term_max_limit_lufs,short_term,short_term_margin_lu";
  }
  return s + "\n";
}

std::string MeasureCsvRow(const ReportEntry& e, const DeliveryGoal& goal, const Verdict& v) {
  std::string s = CsvField(e.path) + "," + std::to_string(e.channels) + "," + std::to_string(e.rate) +
                  "," + std::to_string(e.frames) + "," + LoudnessCells(e.loudness);
  if (goal.active) {
    s += "," + CsvField(goal.preset) + "," + (goal.hasTarget ? CsvNumber(goal.targetLufs) : "") + "," +
         (goal.hasTarget ? CsvNumber(goal.toleranceLu) : "") + "," + CsvNumber(goal.ceilingDbtp) + ",";
    // The measurable test makes an unmeasurable file fail here whatever loudness.pass holds.
    s += (goal.hasTarget ? PassCell(v.measurable && v.loudness.pass) : "") + "," +
         (goal.hasTarget ? CsvNumber(v.loudness.margin) : "") + ",";
    s += PassCell(v.truePeak.pass) + "," + CsvNumber(v.truePeak.margin) + ",";
    s += PassCell(v.Pass());
    if (goal.hasShortTermMax) {
      s += "," + CsvNumber(goal.shortTermMaxLufs) + "," + PassCell(v.shortTerm.pass) + "," +
           CsvNumber(v.shortTerm.margin);
    }
  }
  return s + "\n";
}

// Unlike the measure header this one takes no goal: the delivery columns are there for each
// report, and rows without delivery leave them blank.
std::string LevelCsvHeader() {
  return "input,output,channels,sample_rate,frames," + LoudnessColumns("input_") + "," +
         LoudnessColumns("output_") +
         ",preset,target_lufs,ceiling_dbtp,gain_db,limited_frames,max_reduction_db,delivery,"
         "stream\n";
}

std::string LevelCsvRow(const ReportEntry& in, const ReportEntry& out, const DeliveryOutcome* o) {
  std::string s = CsvField(in.path) + "," + CsvField(out.path) + "," + std::to_string(out.channels) +
                  "," + std::to_string(out.rate) + "," + std::to_string(out.frames) + "," +
                  LoudnessCells(in.loudness) + "," + LoudnessCells(out.loudness) + ",";
  const std::string stream = "," + (in.stream >= 0 ? std::to_string(in.stream) : std::string());
  // The row so far ends in a comma, so six more make the seven empty cells from preset to
  // delivery, and the stream cell follows.
  if (o == nullptr) return s + ",,,,,," + stream + "\n";
  s += CsvField(o->goal.preset) + "," + (o->goal.hasTarget ? CsvNumber(o->goal.targetLufs) : "") +
       "," + CsvNumber(o->goal.ceilingDbtp) + "," + CsvNumber(o->plan.gainDb) + "," +
       std::to_string(o->limiter.limitedFrames) + "," + CsvNumber(o->limiter.maxReductionDb) + "," +
       (o->Met() ? "met" : "missed");
  return s + stream + "\n";
}

}  // namespace tamborix
