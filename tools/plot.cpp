/*
 * Draws loudness curves over time, with a grid, shaded spans and a legend, into an SVG or PNG file
 * through cairo. DrawLevelPlots builds the input and output curves with their labels and hands
 * them to DrawLoudnessPlot for each file. That picks the surface by the final name's extension,
 * has Draw paint on it and reports a cairo error as RunError. The drawing goes to the pending
 * file's temporary path, so the final name appears only after a Commit.
 */
#include "tools/plot.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "loudness/meter/loudness_meter.h"
#include "tools/errors.h"
#include "tools/file/audio_file.h"
#include "tools/file/text_encoding.h"

namespace tamborix {

namespace {

// Pixels in a PNG, points in an SVG; the same coordinates serve both.
constexpr double kWidth = 1000;
constexpr double kHeight = 520;
// The margins leave a plot area 898 wide (1000 - 78 - 24) and 404 high (520 - 54 - 62).
constexpr double kLeft = 78, kRight = 24, kTop = 54, kBottom = 62;
// Loudness below this is drawn at the floor of the plot; silence is a gap.
constexpr double kFloorLufs = -70;

// A tick step of 1, 2 or 5 times a power of ten giving about `count` ticks.
double NiceStep(double span, int count) {
  // For 60 s and 12 ticks raw is 5 and power is 1, so the step is 5. For 100 s raw is about 8.3
  // and the step becomes 10. The span must be above zero for the logarithm.
  const double raw = span / count;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (raw <= m * power) return m * power;
  }
  return 10 * power;
}

std::string Number(double v) {
  char buffer[32];
  // Values that are zero but for rounding are printed as "0", not as "-0" or a tiny exponent.
  std::snprintf(buffer, sizeof buffer, "%g", std::fabs(v) < 1e-9 ? 0.0 : v);
  std::string s = buffer;
  // A real minus sign reads better than a hyphen.
  if (!s.empty() && s[0] == '-') s = "\u2212" + s.substr(1);
  return s;
}

// Cairo draws only UTF-8; a file name in another encoding shows its stray
// bytes as U+FFFD.
void Text(cairo_t* cr, const std::string& raw, double x, double y, double alignX, double alignY) {
  const std::string s = DisplayText(raw);
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  // alignX 0 starts the text at x, 0.5 centres it and 1 ends it there. alignY 0 puts the baseline
  // on y, and 1 moves it down by the text's height, so the text hangs below y.
  cairo_move_to(cr, x - e.x_advance * alignX, y + e.height * alignY);
  cairo_show_text(cr, s.c_str());
}

void Draw(cairo_t* cr, const std::string& title, const std::vector<PlotCurve>& curves,
          const std::vector<PlotSpan>& spans) {
  // Extent of the data.
  size_t points = 0;
  // Starting lo at 0 keeps it from rising above 0 LUFS; hi starts far below any real value, so hi
  // < lo later shows that no finite value raised it.
  double lo = 0, hi = -1e9;
  for (const PlotCurve& c : curves) {
    points = std::max(points, c.values.size());
    for (double v : c.values) {
      if (std::isfinite(v)) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
  }
  // At least one second, so that X() does not divide by zero when the curves are empty.
  const double duration = std::max(1.0, points * kCurveStep);
  if (hi < lo) hi = 0;
  // Leaves 2 LU of room and rounds outward to tens. Data from -37 to -12 gives an axis from -40 to
  // -10, which at 30 LU gets a tick each 5.
  lo = std::max(kFloorLufs, std::floor((lo - 2) / 10) * 10);
  hi = std::max(lo + 20, std::ceil((hi + 2) / 10) * 10);
  const double yStep = (hi - lo) > 40 ? 10 : 5;
  const double xStep = NiceStep(duration, 12);

  const double plotW = kWidth - kLeft - kRight;
  const double plotH = kHeight - kTop - kBottom;
  auto X = [&](double t) { return kLeft + t / duration * plotW; };
  // Values under the axis are drawn on its lower edge instead of below the plot.
  auto Y = [&](double v) { return kTop + (hi - std::max(v, lo)) / (hi - lo) * plotH; };

  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

  // Shaded spans with their labels along the top of the plot area.
  cairo_set_font_size(cr, 11);
  for (size_t i = 0; i < spans.size(); ++i) {
    const double x0 = X(std::max(0.0, spans[i].start));
    const double x1 = X(std::min(duration, spans[i].end));
    // A span that lies wholly outside the data has no width left after clamping.
    if (x1 <= x0) continue;
    const double shade = i % 2 ? 0.955 : 0.925;
    cairo_set_source_rgb(cr, shade, shade, shade + 0.02);
    cairo_rectangle(cr, x0, kTop, x1 - x0, plotH);
    cairo_fill(cr);
  }

  // Grid and ticks.
  cairo_set_line_width(cr, 1);
  cairo_set_font_size(cr, 12);
  // The small margin keeps the last tick when repeated addition overshoots hi by a rounding error.
  for (double v = lo; v <= hi + 1e-9; v += yStep) {
    cairo_set_source_rgba(cr, 0, 0, 0, 0.12);
    // The half offset centres the one-unit line on a pixel row; on a whole coordinate it would
    // blur over two rows.
    cairo_move_to(cr, kLeft, std::round(Y(v)) + 0.5);
    cairo_line_to(cr, kLeft + plotW, std::round(Y(v)) + 0.5);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
    Text(cr, Number(v), kLeft - 8, Y(v), 1.0, 0.5);
  }
  for (double t = 0; t <= duration + 1e-9; t += xStep) {
    cairo_set_source_rgba(cr, 0, 0, 0, 0.12);
    cairo_move_to(cr, std::round(X(t)) + 0.5, kTop);
    cairo_line_to(cr, std::round(X(t)) + 0.5, kTop + plotH);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
    Text(cr, Number(t), X(t), kTop + plotH + 8, 0.5, 1.0);
  }

  // Span labels, over the grid.
  cairo_set_font_size(cr, 11);
  cairo_set_source_rgb(cr, 0.35, 0.35, 0.4);
  for (const PlotSpan& s : spans) {
    const double x0 = X(std::max(0.0, s.start));
    const double x1 = X(std::min(duration, s.end));
    cairo_text_extents_t e;
    cairo_text_extents(cr, DisplayText(s.label).c_str(), &e);
    // A label wider than its span goes one line lower, clear of its
    // neighbours' labels.
    const double y = x1 - x0 < e.x_advance + 4 ? kTop + 22 : kTop + 6;
    Text(cr, s.label, (x0 + x1) / 2, y, 0.5, 1.0);
  }

  // Frame.
  cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
  cairo_rectangle(cr, kLeft + 0.5, kTop + 0.5, plotW - 1, plotH - 1);
  cairo_stroke(cr);

  // Curves, clipped to the plot area; silence breaks a curve.
  cairo_save(cr);
  cairo_rectangle(cr, kLeft, kTop, plotW, plotH);
  cairo_clip(cr);
  cairo_set_line_width(cr, 1.8);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (const PlotCurve& c : curves) {
    cairo_set_source_rgb(cr, c.red, c.green, c.blue);
    bool drawing = false;
    for (size_t k = 0; k < c.values.size(); ++k) {
      const double v = c.values[k];
      if (!std::isfinite(v)) {
        // The next finite value then starts with a move instead of a line, which leaves a gap over
        // the silence.
        drawing = false;
        continue;
      }
      // Value k stands at the end of its step, so the first one is drawn at kCurveStep and not at
      // 0.
      const double x = X((k + 1) * kCurveStep), y = Y(v);
      if (drawing) {
        cairo_line_to(cr, x, y);
      } else {
        cairo_move_to(cr, x, y);
        drawing = true;
      }
    }
    cairo_stroke(cr);
  }
  cairo_restore(cr);

  // Title, axis labels, legend.
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_font_size(cr, 16);
  Text(cr, title, kLeft, 22, 0.0, 0.5);
  cairo_set_font_size(cr, 13);
  Text(cr, "time (s)", kLeft + plotW / 2, kHeight - 18, 0.5, 0.0);
  cairo_save(cr);
  // Moves the origin to the label's place first, so the quarter turn is about that point and the
  // text can be drawn at 0, 0.
  cairo_translate(cr, 22, kTop + plotH / 2);
  cairo_rotate(cr, -M_PI / 2);
  Text(cr, "short-term loudness (LUFS)", 0, 0, 0.5, 0.5);
  cairo_restore(cr);

  cairo_set_font_size(cr, 12);
  double x = kLeft + plotW;
  // Laid out from the right edge to the left, so the curves are taken last to first and read in
  // their own order. The countdown inside the condition stops at 0 without wrapping the unsigned
  // index.
  for (size_t i = curves.size(); i-- > 0;) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, DisplayText(curves[i].label).c_str(), &e);
    x -= e.x_advance;
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    Text(cr, curves[i].label, x, kTop - 14, 0.0, 0.5);
    x -= 30;
    cairo_set_source_rgb(cr, curves[i].red, curves[i].green, curves[i].blue);
    cairo_set_line_width(cr, 3);
    cairo_move_to(cr, x, kTop - 14);
    cairo_line_to(cr, x + 24, kTop - 14);
    cairo_stroke(cr);
    x -= 18;
  }
}

}  // namespace

void CheckPlotPath(const std::string& path) {
  const std::string ext = Extension(path);
  if (ext != "svg" && ext != "png") {
    throw UsageError("--plot " + path + ": the plot is written as .svg or .png");
  }
}

void DrawLoudnessPlot(const std::string& path, const std::string& title,
                      const std::vector<PlotCurve>& curves, const std::vector<PlotSpan>& spans) {
  // If drawing throws, Commit is not reached and nothing is moved to the final name.
  PendingFile pending(path);
  DrawLoudnessPlot(pending, title, curves, spans);
  pending.Commit();
}

void DrawLoudnessPlot(PendingFile& pending, const std::string& title,
                      const std::vector<PlotCurve>& curves, const std::vector<PlotSpan>& spans) {
  const std::string& path = pending.FinalPath();
  const bool svg = Extension(path) == "svg";
  // The SVG surface writes to the temporary file itself, while the image surface stays in memory
  // until it is written as PNG below.
  cairo_surface_t* surface =
      svg ? cairo_svg_surface_create(pending.TempPath().c_str(), kWidth, kHeight)
          : cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(kWidth),
                                       static_cast<int>(kHeight));
  cairo_t* cr = cairo_create(surface);
  Draw(cr, title, curves, spans);
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  if (status == CAIRO_STATUS_SUCCESS && !svg) {
    status = cairo_surface_write_to_png(surface, pending.TempPath().c_str());
  }
  // Finishing flushes the SVG to its file, so a write error may show only now; the surface's
  // status is therefore read after it.
  cairo_surface_finish(surface);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
  // Released before the throw, so the error path leaks nothing.
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    throw RunError("cannot draw " + path + ": " + cairo_status_to_string(status));
  }
}

namespace {

// For the plot's legend, with a real minus sign.
std::string Lufs(double v) {
  // Any value that is not finite is shown as minus infinity, the reading for a file without
  // measurable loudness.
  if (!std::isfinite(v)) return "\u2212\u221e LUFS";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f LUFS", std::fabs(v));
  return (v < 0 ? "\u2212" : "") + std::string(buffer);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void DrawLevelPlots(const std::string& input, const std::string& output, double inputLufs,
                    double outputLufs, const std::vector<double>& inputCurve,
                    const std::vector<double>& outputCurve, const std::vector<PlotSpan>& spans,
                    const std::vector<PendingFile*>& files) {
  const std::vector<PlotCurve> curves = {
      {"input, integrated " + Lufs(inputLufs), inputCurve, 0.62, 0.62, 0.62},
      {"output, integrated " + Lufs(outputLufs), outputCurve, 0.10, 0.40, 0.80},
  };
  const std::string title =
      "Short-term loudness (3 s):  " + BaseName(input) + "  \u2192  " + BaseName(output);
  // The files are drawn but not committed here; that is left to the caller, who can move them into
  // place together with its other outputs.
  for (PendingFile* file : files) DrawLoudnessPlot(*file, title, curves, spans);
}

}  // namespace tamborix
