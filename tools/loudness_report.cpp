/*
 * Turns measured entries into a text table or a JSON document, and writes finished text to a
 * stream with its errors checked. Both formats build the whole report in memory first, so
 * formatting is separate from output: the builders return strings, and WriteReport alone touches
 * the stream. Values that are not finite get their own spelling in each format, and names pass
 * through JsonString before they enter the JSON.
 */
#include "tools/loudness_report.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/errors.h"
#include "tools/file/text_encoding.h"

namespace tamborix {

namespace {

// Silence measures minus infinity; a sample that is itself infinite (or not
// a number) gives a peak of plus infinity.
std::string Fixed(double v, const char* unit) {
  // NaN is tested here too, so the only infinity that reaches the next line is the negative one.
  if (std::isnan(v) || (std::isinf(v) && v > 0)) return std::string("+inf ") + unit;
  if (std::isinf(v)) return std::string("-inf ") + unit;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f %s", v, unit);
  return buffer;
}

// JSON has no infinities: silence is null, as it has no level, and an
// infinite peak the string "+inf".
std::string JsonNumber(double v) {
  if (std::isnan(v) || (std::isinf(v) && v > 0)) return "\"+inf\"";
  if (std::isinf(v)) return "null";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", v);
  return buffer;
}

// Width counts bytes. A longer string is returned uncut and pushes the rest of its row to the
// right.
std::string Pad(const std::string& s, size_t width, bool right) {
  if (s.size() >= width) return s;
  const std::string fill(width - s.size(), ' ');
  return right ? fill + s : s + fill;
}

// The opening brace has no indent because it follows a key or a bracket; `indent` is that of the
// closing brace. No newline follows, so the caller can add a comma.
std::string JsonEntry(const ReportEntry& e, const std::string& indent) {
  const Loudness& l = e.loudness;
  std::string s = "{\n";
  s += indent + "  \"file\": " + JsonString(e.path) + ",\n";
  if (e.stream >= 0) s += indent + "  \"stream\": " + std::to_string(e.stream) + ",\n";
  s += indent + "  \"channels\": " + std::to_string(e.channels) + ",\n";
  s += indent + "  \"sample_rate\": " + std::to_string(e.rate) + ",\n";
  s += indent + "  \"frames\": " + std::to_string(e.frames) + ",\n";
  s += indent + "  \"integrated_lufs\": " + JsonNumber(l.integrated) + ",\n";
  s += indent + "  \"loudness_range_lu\": " + JsonNumber(l.range) + ",\n";
  s += indent + "  \"sample_peak_dbfs\": " + JsonNumber(l.samplePeak) + ",\n";
  s += indent + "  \"true_peak_dbtp\": " + JsonNumber(l.truePeak) + ",\n";
  s += indent + "  \"momentary_max_lufs\": " + JsonNumber(l.momentaryMax) + ",\n";
  s += indent + "  \"short_term_max_lufs\": " + JsonNumber(l.shortTermMax) + ",\n";
  s += indent + "  \"non_finite_samples\": " + std::to_string(l.nonFinite) + "\n";
  s += indent + "}";
  return s;
}

}  // namespace

// Bytes that are not well-formed UTF-8 (a file name in another encoding)
// are escaped as the lone surrogates U+DC80 to U+DCFF, as Python's
// "surrogateescape" does, so that the document stays valid JSON and the
// name's bytes can be recovered.
std::string JsonString(const std::string& s) {
  std::string out = "\"";
  // Room for a backslash, the u, four hex digits and the terminator: 7 bytes.
  char buffer[8];
  for (size_t i = 0; i < s.size();) {
    const unsigned char ch = static_cast<unsigned char>(s[i]);
    const size_t n = Utf8SequenceAt(s, i);
    if (n == 0) {
      std::snprintf(buffer, sizeof buffer, "\\u%04x", 0xDC00 | ch);
      out += buffer;
      ++i;
      continue;
    }
    // Well-formed multi-byte characters are copied as they are, since JSON text may hold them
    // unescaped.
    if (n > 1) {
      out.append(s, i, n);
      i += n;
      continue;
    }
    ++i;
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (ch < 0x20) {
          std::snprintf(buffer, sizeof buffer, "\\u%04x", ch);
          out += buffer;
        } else {
          out += static_cast<char>(ch);
        }
    }
  }
  return out + "\"";
}

void WriteReport(const std::string& text, std::FILE* out) {
  // Cleared so that the message below cannot report an error left by some earlier call.
  errno = 0;
  const bool whole = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // The flush comes first in the condition, so it runs even after a short write. Buffered text may
  // meet a full disk only at this point, when fwrite has already reported success.
  if (std::fflush(out) != 0 || !whole || std::ferror(out)) {
    throw RunError(std::string("cannot write the report: ") +
                   (errno != 0 ? std::strerror(errno) : "write error"));
  }
}

namespace {

// A file's name in the text report, with its stream where it has several.
std::string EntryPath(const ReportEntry& e) {
  return e.stream < 0 ? e.path : e.path + " #" + std::to_string(e.stream);
}

}  // namespace

// Takes two passes, as the name column's width has to be known before the header and the first row
// are built.
std::string TextReport(const std::vector<ReportEntry>& entries) {
  size_t nameWidth = 4;
  for (const ReportEntry& e : entries) {
    const std::string name = e.role.empty() ? EntryPath(e) : e.role + "  " + EntryPath(e);
    nameWidth = std::max(nameWidth, name.size());
  }
  std::string s = Pad("file", nameWidth, false) +
                  "   integrated   range  sample peak    true peak  momentary max  short-term max\n";
  for (const ReportEntry& e : entries) {
    // Six is the length of "output", so the paths after "input" and "output" start in the same
    // column.
    const std::string name =
        e.role.empty() ? EntryPath(e) : Pad(e.role, 6, false) + "  " + EntryPath(e);
    const Loudness& l = e.loudness;
    s += Pad(name, nameWidth, false) + "  " + Pad(Fixed(l.integrated, "LUFS"), 11, true) + "  " +
         Pad(Fixed(l.range, "LU"), 7, true) + "  " + Pad(Fixed(l.samplePeak, "dBFS"), 11, true) +
         "  " + Pad(Fixed(l.truePeak, "dBTP"), 11, true) + "  " +
         Pad(Fixed(l.momentaryMax, "LUFS"), 13, true) + "  " +
         Pad(Fixed(l.shortTermMax, "LUFS"), 14, true) + "\n";
  }
  return s;
}

// As a pair, each entry is a top-level member keyed by its role, so roles must differ and not be
// empty; otherwise the entries form the "files" array and roles are left out.
std::string JsonReport(const std::vector<ReportEntry>& entries, bool asPair,
                       const std::string& extra) {
  std::string s = "{\n";
  if (asPair) {
    for (size_t i = 0; i < entries.size(); ++i) {
      s += "  " + JsonString(entries[i].role) + ": " + JsonEntry(entries[i], "  ");
      // The last entry takes a comma only when `extra` follows, as JSON allows no trailing comma.
      s += (i + 1 < entries.size() || !extra.empty()) ? ",\n" : "\n";
    }
  } else {
    s += "  \"files\": [";
    for (size_t i = 0; i < entries.size(); ++i) {
      s += (i ? ", " : "") + JsonEntry(entries[i], "  ");
    }
    s += extra.empty() ? "]\n" : "],\n";
  }
  if (!extra.empty()) s += extra + "\n";
  s += "}\n";
  return s;
}

// An empty result means there is nothing to warn about. Only the first bad sample is located; the
// rest are just counted. The closing words describe how the meter treats such samples and must be
// kept in step with it.
std::string NonFiniteWarning(const ReportEntry& e) {
  const Loudness& l = e.loudness;
  if (l.nonFinite == 0) return "";
  return std::to_string(l.nonFinite) + " samples of " + EntryPath(e) + " were not finite (the " +
         "first at frame " + std::to_string(l.firstNonFiniteFrame) + ", channel " +
         std::to_string(l.firstNonFiniteChannel) + "); they were measured as 0 for NaN and full " +
         "scale for infinities";
}

}  // namespace tamborix
