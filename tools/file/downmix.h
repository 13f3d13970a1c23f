// Downmix coefficients for --channels: ITU-R BS.775's for 5.1 and 7.1 to
// stereo and mono, and stereo to mono. The gains go from the input's
// speakers (libsndfile's names) to one or two output channels.
#ifndef TAMBORIX_TOOLS_FILE_DOWNMIX_H
#define TAMBORIX_TOOLS_FILE_DOWNMIX_H

#include <cmath>
#include <string>
#include <vector>

namespace tamborix {

// The gains of a downmix, in dB, where the file carries none of its own
// (an AC-3 or E-AC-3 stream's centre and surround mix levels win).
struct DownmixLevels {
  double centreDb = -3.0;    // the centre into each side of a stereo mix
  double surroundDb = -3.0;  // each surround (back or side) into its side
};
// Into mono: left and right at -3 dB, the centre at 0 dB, each surround at
// -6 dB; stereo into mono as 5.1's left and right.
constexpr double kMonoFrontDb = -3.0;
constexpr double kMonoCentreDb = 0.0;
constexpr double kMonoSurroundDb = -6.0;

// Row-major gains, outChannels rows of speakers.size() columns, for the
// input's speakers into 1 or 2 channels (the LFE is left out). Throws
// UsageError, naming `path`, for a speaker these rules have no place for
// or an output with more channels than the input.
std::vector<double> DownmixGains(const std::string& path, const std::vector<int>& speakers,
                                 int outChannels, const DownmixLevels& levels = {});

inline double FromDb(double db) { return std::pow(10.0, db / 20.0); }

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_FILE_DOWNMIX_H
