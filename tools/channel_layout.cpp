/*
 * Decides which of the leveler's positions (FL FR FC LFE BL BR SL SR, numbered 0 to 7) each
 * channel of a file feeds. PlanChannels takes the file's speaker map, falls back to file order
 * through InFileOrder when the map is empty or names too few speakers, and otherwise places each
 * channel by its entry in kSpeakers, refusing speakers without a position and two channels on one.
 * ImpliedSpeakers gives the speakers that go with a format and channel count when none are named,
 * and SameSpeakers compares two maps by speaker name.
 */
#include "tools/channel_layout.h"

#include <sndfile.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/errors.h"

namespace tamborix {

namespace {

// Outside 0 to 7, so it can't be mistaken for a position; it must be tested before the value is
// used as an index.
constexpr int kNoPosition = -1;
constexpr int kBackLeft = 4, kBackRight = 5, kSideLeft = 6, kSideRight = 7;

struct Speaker {
  int id;            // libsndfile's SF_CHANNEL_MAP_*
  const char* name;  // as in messages
  int position;      // host position, or kNoPosition
};

// libsndfile has two ids each for front left, right and centre. Both carry the same name and
// position here, which makes them equal to SameSpeakers and a clash when one file uses both.
const Speaker kSpeakers[] = {
    {SF_CHANNEL_MAP_MONO, "mono", kNoPosition},
    {SF_CHANNEL_MAP_LEFT, "FL", 0},
    {SF_CHANNEL_MAP_RIGHT, "FR", 1},
    {SF_CHANNEL_MAP_CENTER, "FC", 2},
    {SF_CHANNEL_MAP_FRONT_LEFT, "FL", 0},
    {SF_CHANNEL_MAP_FRONT_RIGHT, "FR", 1},
    {SF_CHANNEL_MAP_FRONT_CENTER, "FC", 2},
    {SF_CHANNEL_MAP_REAR_CENTER, "back centre (BC)", kNoPosition},
    {SF_CHANNEL_MAP_REAR_LEFT, "BL", kBackLeft},
    {SF_CHANNEL_MAP_REAR_RIGHT, "BR", kBackRight},
    {SF_CHANNEL_MAP_LFE, "LFE", 3},
    {SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER, "front left of centre (FLC)", kNoPosition},
    {SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER, "front right of centre (FRC)", kNoPosition},
    {SF_CHANNEL_MAP_SIDE_LEFT, "SL", kSideLeft},
    {SF_CHANNEL_MAP_SIDE_RIGHT, "SR", kSideRight},
    {SF_CHANNEL_MAP_TOP_CENTER, "top centre (TC)", kNoPosition},
    {SF_CHANNEL_MAP_TOP_FRONT_LEFT, "top front left (TFL)", kNoPosition},
    {SF_CHANNEL_MAP_TOP_FRONT_RIGHT, "top front right (TFR)", kNoPosition},
    {SF_CHANNEL_MAP_TOP_FRONT_CENTER, "top front centre (TFC)", kNoPosition},
    {SF_CHANNEL_MAP_TOP_REAR_LEFT, "top back left (TBL)", kNoPosition},
    {SF_CHANNEL_MAP_TOP_REAR_RIGHT, "top back right (TBR)", kNoPosition},
    {SF_CHANNEL_MAP_TOP_REAR_CENTER, "top back centre (TBC)", kNoPosition},
    {SF_CHANNEL_MAP_AMBISONIC_B_W, "ambisonic W", kNoPosition},
    {SF_CHANNEL_MAP_AMBISONIC_B_X, "ambisonic X", kNoPosition},
    {SF_CHANNEL_MAP_AMBISONIC_B_Y, "ambisonic Y", kNoPosition},
    {SF_CHANNEL_MAP_AMBISONIC_B_Z, "ambisonic Z", kNoPosition},
};

const Speaker* Find(int id) {
  for (const Speaker& s : kSpeakers) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

std::string Name(int id) {
  const Speaker* s = Find(id);
  // An id without an entry still gets a readable message: 99 becomes "speaker 99".
  return s != nullptr ? s->name : "speaker " + std::to_string(id);
}

ChannelPlan InFileOrder(int channels, const std::vector<int>& map, const std::string& warning) {
  ChannelPlan plan;
  plan.fileChannels = channels;
  // Mono is leveled as a front pair: one file channel, two host channels, and a single entry (0)
  // in `position`. Six channels give positions 0 to 5 and six host channels.
  plan.hostChannels = channels == 1 ? 2 : channels;
  for (int k = 0; k < channels; ++k) plan.position.push_back(k);
  plan.map = map;
  plan.warning = warning;
  return plan;
}

}  // namespace

std::vector<int> ImpliedSpeakers(int format, int channels) {
  constexpr int L = SF_CHANNEL_MAP_LEFT, R = SF_CHANNEL_MAP_RIGHT, C = SF_CHANNEL_MAP_CENTER,
                LFE = SF_CHANNEL_MAP_LFE, BL = SF_CHANNEL_MAP_REAR_LEFT,
                BR = SF_CHANNEL_MAP_REAR_RIGHT, BC = SF_CHANNEL_MAP_REAR_CENTER,
                SL = SF_CHANNEL_MAP_SIDE_LEFT, SR = SF_CHANNEL_MAP_SIDE_RIGHT;
  // Indexed by channel count, hence the empty first entry. FLAC's order is not just a prefix of
  // the WAV one: four channels are L R BL BR here, but L R C LFE below.
  static const std::vector<int> kFlac[] = {
      {}, {SF_CHANNEL_MAP_MONO}, {L, R}, {L, R, C}, {L, R, BL, BR}, {L, R, C, BL, BR},
      {L, R, C, LFE, BL, BR}, {L, R, C, LFE, BC, SL, SR}, {L, R, C, LFE, BL, BR, SL, SR}};
  if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC && channels >= 1 && channels <= 8) {
    return kFlac[channels];
  }
  const std::vector<int> wav = {L, R, C, LFE, BL, BR, SL, SR};
  // Beyond eight channels the list stays at eight, so it can be shorter than the channel count.
  return std::vector<int>(wav.begin(), wav.begin() + std::clamp(channels, 0, 8));
}

bool SameSpeakers(const std::vector<int>& a, const std::vector<int>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    const Speaker* x = Find(a[k]);
    const Speaker* y = Find(b[k]);
    // An id missing from kSpeakers matches nothing, not even itself, so maps holding one are never
    // the same.
    if (x == nullptr || y == nullptr || std::string(x->name) != y->name) return false;
  }
  return true;
}

bool ChannelPlan::UsesSidePair() const {
  return std::any_of(position.begin(), position.end(),
                     [](int p) { return p >= kFirstSidePosition; });
}

std::string SpeakerNames(const std::vector<int>& map) {
  std::string s;
  // Id 0 marks a channel without a speaker: left followed by 0 reads "FL none".
  for (int id : map) s += (s.empty() ? "" : " ") + (id == 0 ? std::string("none") : Name(id));
  return s;
}

ChannelPlan PlanChannels(const std::string& path, int channels, const std::vector<int>& map,
                         bool maskWasZero) {
  const std::string fileOrder = "; its channels are taken in file order (FL FR FC LFE BL BR SL SR)";
  if (map.empty()) {
    return InFileOrder(channels, {},
                       maskWasZero ? path + ": the channel mask is 0" + fileOrder : "");
  }
  // A mono file is the front pair whatever its one speaker is called.
  if (channels == 1) return InFileOrder(channels, map, "");
  const size_t named = static_cast<size_t>(
      std::count_if(map.begin(), map.end(), [](int id) { return id != SF_CHANNEL_MAP_INVALID; }));
  if (named == 0) return InFileOrder(channels, {}, path + ": the channel map is empty" + fileOrder);
  // Past this check the map has at least `channels` entries, which the loop below needs to read
  // map[k].
  if (named < static_cast<size_t>(channels)) {
    return InFileOrder(channels, {},
                       path + ": the channel map names " + std::to_string(named) +
                           " speakers for " + std::to_string(channels) + " channels" + fileOrder);
  }
  // A side pair without a back pair feeds the back positions, as 5.1(side)
  // is leveled like 5.1.
  const bool hasBack = std::any_of(map.begin(), map.end(), [](int id) {
    return id == SF_CHANNEL_MAP_REAR_LEFT || id == SF_CHANNEL_MAP_REAR_RIGHT;
  });
  ChannelPlan plan;
  plan.fileChannels = channels;
  plan.map = map;
  // For each position the file channel that feeds it, -1 while free; kept so that the error can
  // name both channels.
  std::vector<int> taken(kHostPositions, -1);
  for (int k = 0; k < channels; ++k) {
    const Speaker* s = Find(map[k]);
    int p = s != nullptr ? s->position : kNoPosition;
    if (p == kNoPosition) {
      throw UsageError(path + ": channel " + std::to_string(k + 1) + " feeds the " + Name(map[k]) +
                       " speaker, which the leveler has no place for (it takes FL FR FC LFE BL "
                       "BR SL SR)");
    }
    // Done before the `taken` check, so a clash is judged on the final position. L R C LFE SL SR
    // becomes 0 1 2 3 4 5, six host channels; without the move the sides would sit at 6 and 7 and
    // need eight.
    if (!hasBack && p == kSideLeft) p = kBackLeft;
    if (!hasBack && p == kSideRight) p = kBackRight;
    if (taken[p] >= 0) {
      throw UsageError(path + ": channels " + std::to_string(taken[p] + 1) + " and " +
                       std::to_string(k + 1) + " both feed the " + Name(map[k]) +
                       " speaker; the leveler has one place for it");
    }
    taken[p] = k;
    plan.position.push_back(p);
  }
  // The highest position counts, not the number of channels: L R BL BR feeds 0, 1, 4 and 5, so the
  // host gets six channels, with 2 and 3 fed by none.
  plan.hostChannels = *std::max_element(plan.position.begin(), plan.position.end()) + 1;
  return plan;
}

}  // namespace tamborix
