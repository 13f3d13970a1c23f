// The loudness plot: short-term loudness curves over time, drawn with cairo
// into an SVG or PNG file.
#ifndef TAMBORIX_TOOLS_PLOT_H
#define TAMBORIX_TOOLS_PLOT_H

#include <string>
#include <vector>

namespace tamborix {

class PendingFile;

struct PlotCurve {
  std::string label;
  std::vector<double> values;  // LUFS, one every kCurveStep seconds
  double red, green, blue;
};

// A labelled stretch of time, shaded behind the curves.
struct PlotSpan {
  double start, end;  // seconds
  std::string label;
};

// Throws UsageError unless the path ends in .svg or .png.
void CheckPlotPath(const std::string& path);
// Writes the plot (safely, like every output of the tool). Throws RunError.
void DrawLoudnessPlot(const std::string& path, const std::string& title,
                      const std::vector<PlotCurve>& curves, const std::vector<PlotSpan>& spans);
// Draws into a pending file, which the caller commits. Throws RunError.
void DrawLoudnessPlot(PendingFile& file, const std::string& title,
                      const std::vector<PlotCurve>& curves, const std::vector<PlotSpan>& spans);

// The plot of a run: the input's and the output's short-term curves, their
// integrated loudness in the legend, "input -> output" in the title; into
// each pending file. Throws RunError.
void DrawLevelPlots(const std::string& input, const std::string& output, double inputLufs,
                    double outputLufs, const std::vector<double>& inputCurve,
                    const std::vector<double>& outputCurve, const std::vector<PlotSpan>& spans,
                    const std::vector<PendingFile*>& files);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_PLOT_H
