/*
 * Builds the matrix of gains that turns a file's channels into one or two. Each speaker is first
 * reduced to a place in the stereo picture, then given its left and right gains; mono is worked
 * out from that same stereo pair, so changed centre or surround levels reach both. With as many
 * outputs as inputs the matrix is the identity.
 */
#include "tools/file/downmix.h"

#include <sndfile.h>

#include "loudness/errors.h"
#include "tools/file/channel_layout.h"

namespace tamborix {

namespace {

enum class Place { kLeft, kRight, kCentre, kLfe, kSurroundLeft, kSurroundRight, kMono, kNone };

Place PlaceOf(int speaker) {
  switch (speaker) {
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT: return Place::kLeft;
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT: return Place::kRight;
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_CENTER: return Place::kCentre;
    case SF_CHANNEL_MAP_LFE: return Place::kLfe;
    // 7.1's side and back pairs each as 5.1's surrounds.
    case SF_CHANNEL_MAP_REAR_LEFT:
    case SF_CHANNEL_MAP_SIDE_LEFT: return Place::kSurroundLeft;
    case SF_CHANNEL_MAP_REAR_RIGHT:
    case SF_CHANNEL_MAP_SIDE_RIGHT: return Place::kSurroundRight;
    case SF_CHANNEL_MAP_MONO: return Place::kMono;
    default: return Place::kNone;
  }
}

// The gains of one input speaker into the stereo pair.
void IntoStereo(Place p, const DownmixLevels& levels, double* left, double* right) {
  const double c = FromDb(levels.centreDb), s = FromDb(levels.surroundDb);
  *left = *right = 0.0;
  switch (p) {
    case Place::kLeft: *left = 1.0; break;
    case Place::kRight: *right = 1.0; break;
    case Place::kCentre: *left = *right = c; break;
    case Place::kSurroundLeft: *left = s; break;
    case Place::kSurroundRight: *right = s; break;
    case Place::kMono: *left = *right = 1.0; break;
    // The LFE ends here with both gains zero; speakers without a place never get this far, as
    // DownmixGains throws first.
    default: break;
  }
}

// The stereo mix's two sides summed at -3 dB each.
double IntoMono(Place p, const DownmixLevels& levels) {
  double left = 0, right = 0;
  IntoStereo(p, levels, &left, &right);
  // With the default levels the centre gives 0.707 * (0.707 + 0.707) = 1, left gives 0.707 * 1 =
  // 0.707 and a surround 0.707 * 0.707 = 0.5.
  return FromDb(kMonoFrontDb) * (left + right);
}

}  // namespace

std::vector<double> DownmixGains(const std::string& path, const std::vector<int>& speakers,
                                 int outChannels, const DownmixLevels& levels) {
  const int in = static_cast<int>(speakers.size());
  if (outChannels > in) {
    throw UsageError("--channels " + std::to_string(outChannels) + ": " + path + " has " +
                     std::to_string(in) + (in == 1 ? " channel" : " channels") +
                     "; the tool downmixes, it does not upmix");
  }
  std::vector<double> gains(static_cast<size_t>(outChannels) * in, 0.0);
  // Returns before the speakers are looked at, so a speaker with no place is refused only when
  // channels are really mixed.
  if (in == outChannels) {  // already as many channels: as they are
    for (int k = 0; k < in; ++k) gains[static_cast<size_t>(k) * in + k] = 1.0;
    return gains;
  }
  for (int k = 0; k < in; ++k) {
    const Place p = PlaceOf(speakers[k]);
    if (p == Place::kNone) {
      throw UsageError("--channels " + std::to_string(outChannels) + ": " + path +
                       "'s speaker " + SpeakerNames({speakers[k]}) + " has no place in a " +
                       (outChannels == 1 ? "mono" : "stereo") + " downmix");
    }
    if (outChannels == 1) {
      gains[k] = IntoMono(p, levels);
    } else {
      // The left row starts at 0 and the right row at in: with six input channels, k = 4 fills
      // gains[4] and gains[10].
      IntoStereo(p, levels, &gains[k], &gains[static_cast<size_t>(in) + k]);
    }
  }
  return gains;
}

}  // namespace tamborix
