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
// "-3 dB" in BS.775's tables is half the power: a gain of 1/sqrt(2).
constexpr double kHalfPowerDb = -3.0102999566398120;
struct DownmixLevels {
  double centreDb = kHalfPowerDb;    // the centre into each side of a stereo mix
  double surroundDb = kHalfPowerDb;  // each surround (back or side) into its side
  bool fromFile = false;     // the file's own, for the notes
};
// Into mono: the stereo mix's two sides at -3 dB each, which with BS.775's
// levels puts left and right at -3 dB, the centre at 0 dB and each surround
// at -6 dB; stereo into mono as 5.1's left and right.
constexpr double kMonoFrontDb = kHalfPowerDb;

// Row-major gains, outChannels rows of speakers.size() columns, for the
// input's speakers into 1 or 2 channels (the LFE is left out). Throws
// UsageError, naming `path`, for a speaker these rules have no place for
// or an output with more channels than the input.
std::vector<double> DownmixGains(const std::string& path, const std::vector<int>& speakers,
                                 int outChannels, const DownmixLevels& levels = {});

inline double FromDb(double db) { return std::pow(10.0, db / 20.0); }

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_FILE_DOWNMIX_H
