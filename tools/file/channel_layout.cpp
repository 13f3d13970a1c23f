/*
 * Maps a file's channels to speakers and to the host positions the leveler works in, and then to
 * the channel order an output format expects. One table ties libsndfile's channel ids to names,
 * positions and mask bits, and the masks and comparisons rest on it. PlanChannels makes a
 * ChannelPlan from a file's map, falling back to file order where the map is missing or incomplete
 * and throwing for speakers that have no place. OrderFor takes such a plan and works out which
 * file channel each output channel is drawn from and whether a mask tag must name the speakers.
 */
#include "tools/file/channel_layout.h"

#include <sndfile.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/errors.h"

namespace tamborix {

namespace {

constexpr int kNoPosition = -1;
// These follow FL 0, FR 1, FC 2 and LFE 3, so a plan in file order and a plan from a full
// eight-speaker WAV map give the same positions.
constexpr int kBackLeft = 4, kBackRight = 5, kSideLeft = 6, kSideRight = 7;

struct Speaker {
  int id;            // libsndfile's SF_CHANNEL_MAP_*
  const char* name;  // as in messages
  int position;      // host position, or kNoPosition
  int bit;           // its bit in a WAVE_FORMAT_EXTENSIBLE mask, or -1
};

// Row order matters where two ids share a bit: MaskSpeakers takes the first, so bit 0 gives
// SF_CHANNEL_MAP_LEFT and not SF_CHANNEL_MAP_FRONT_LEFT. Two rows for one speaker must also carry
// the same name, because SameSpeakers compares names.
const Speaker kSpeakers[] = {
    {SF_CHANNEL_MAP_MONO, "mono", kNoPosition, -1},
    {SF_CHANNEL_MAP_LEFT, "FL", 0, 0},
    {SF_CHANNEL_MAP_RIGHT, "FR", 1, 1},
    {SF_CHANNEL_MAP_CENTER, "FC", 2, 2},
    {SF_CHANNEL_MAP_FRONT_LEFT, "FL", 0, 0},
    {SF_CHANNEL_MAP_FRONT_RIGHT, "FR", 1, 1},
    {SF_CHANNEL_MAP_FRONT_CENTER, "FC", 2, 2},
    {SF_CHANNEL_MAP_REAR_CENTER, "back centre (BC)", kNoPosition, 8},
    {SF_CHANNEL_MAP_REAR_LEFT, "BL", kBackLeft, 4},
    {SF_CHANNEL_MAP_REAR_RIGHT, "BR", kBackRight, 5},
    {SF_CHANNEL_MAP_LFE, "LFE", 3, 3},
    {SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER, "front left of centre (FLC)", kNoPosition, 6},
    {SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER, "front right of centre (FRC)", kNoPosition, 7},
    {SF_CHANNEL_MAP_SIDE_LEFT, "SL", kSideLeft, 9},
    {SF_CHANNEL_MAP_SIDE_RIGHT, "SR", kSideRight, 10},
    {SF_CHANNEL_MAP_TOP_CENTER, "top centre (TC)", kNoPosition, 11},
    {SF_CHANNEL_MAP_TOP_FRONT_LEFT, "top front left (TFL)", kNoPosition, 12},
    {SF_CHANNEL_MAP_TOP_FRONT_RIGHT, "top front right (TFR)", kNoPosition, 14},
    {SF_CHANNEL_MAP_TOP_FRONT_CENTER, "top front centre (TFC)", kNoPosition, 13},
    {SF_CHANNEL_MAP_TOP_REAR_LEFT, "top back left (TBL)", kNoPosition, 15},
    {SF_CHANNEL_MAP_TOP_REAR_RIGHT, "top back right (TBR)", kNoPosition, 17},
    {SF_CHANNEL_MAP_TOP_REAR_CENTER, "top back centre (TBC)", kNoPosition, 16},
    {SF_CHANNEL_MAP_AMBISONIC_B_W, "ambisonic W", kNoPosition, -1},
    {SF_CHANNEL_MAP_AMBISONIC_B_X, "ambisonic X", kNoPosition, -1},
    {SF_CHANNEL_MAP_AMBISONIC_B_Y, "ambisonic Y", kNoPosition, -1},
    {SF_CHANNEL_MAP_AMBISONIC_B_Z, "ambisonic Z", kNoPosition, -1},
};

const Speaker* Find(int id) {
  for (const Speaker& s : kSpeakers) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

std::string Name(int id) {
  const Speaker* s = Find(id);
  return s != nullptr ? s->name : "speaker " + std::to_string(id);
}

// Channel k feeds position k, whatever the map calls it. A mono file gets two host channels
// although `position` holds the single entry 0.
ChannelPlan InFileOrder(int channels, const std::vector<int>& map, const std::string& warning) {
  ChannelPlan plan;
  plan.fileChannels = channels;
  plan.hostChannels = channels == 1 ? 2 : channels;
  for (int k = 0; k < channels; ++k) plan.position.push_back(k);
  plan.map = map;
  plan.warning = warning;
  return plan;
}

}  // namespace

std::vector<int> ImpliedSpeakers(int format, int channels) {
  constexpr int M = SF_CHANNEL_MAP_MONO, L = SF_CHANNEL_MAP_LEFT, R = SF_CHANNEL_MAP_RIGHT,
                C = SF_CHANNEL_MAP_CENTER, LFE = SF_CHANNEL_MAP_LFE, BL = SF_CHANNEL_MAP_REAR_LEFT,
                BR = SF_CHANNEL_MAP_REAR_RIGHT, BC = SF_CHANNEL_MAP_REAR_CENTER,
                SL = SF_CHANNEL_MAP_SIDE_LEFT, SR = SF_CHANNEL_MAP_SIDE_RIGHT;
  // FLAC's order for each channel count, and Vorbis' (which Opus shares).
  static const std::vector<int> kFlac[] = {
      {}, {M}, {L, R}, {L, R, C}, {L, R, BL, BR}, {L, R, C, BL, BR},
      {L, R, C, LFE, BL, BR}, {L, R, C, LFE, BC, SL, SR}, {L, R, C, LFE, BL, BR, SL, SR}};
  static const std::vector<int> kVorbis[] = {
      {}, {M}, {L, R}, {L, C, R}, {L, R, BL, BR}, {L, C, R, BL, BR},
      {L, C, R, BL, BR, LFE}, {L, C, R, SL, SR, BC, LFE}, {L, C, R, SL, SR, BL, BR, LFE}};
  const int major = format & SF_FORMAT_TYPEMASK;
  // The count is the index into the tables, whose row 0 is an empty filler, so it has to be kept
  // within 1 to 8.
  if (channels >= 1 && channels <= 8) {
    if (major == SF_FORMAT_FLAC) return kFlac[channels];
    if (major == SF_FORMAT_OGG) return kVorbis[channels];
  }
  // Other formats take the start of the WAV order: 4 channels give L R C LFE. Above 8 channels the
  // result still has 8 entries, so its size need not match the count.
  const std::vector<int> wav = {L, R, C, LFE, BL, BR, SL, SR};
  return std::vector<int>(wav.begin(), wav.begin() + std::clamp(channels, 0, 8));
}

// Bits are taken from the lowest up, the order in which an extensible header lists its channels:
// 0x3F gives L R C LFE BL BR. A bit with no row in the table is dropped, so the map can be shorter
// than the number of bits set.
std::vector<int> MaskSpeakers(uint32_t mask) {
  std::vector<int> map;
  for (int bit = 0; bit < 32; ++bit) {
    if ((mask >> bit & 1u) == 0) continue;
    for (const Speaker& s : kSpeakers) {
      if (s.bit == bit) {
        map.push_back(s.id);
        break;
      }
    }
  }
  return map;
}

// Duplicates fall into one bit, and ids without a bit add nothing. SameSet relies on both.
uint32_t ChannelMask(const std::vector<int>& map) {
  uint32_t mask = 0;
  for (int id : map) {
    const Speaker* s = Find(id);
    if (s != nullptr && s->bit >= 0) mask |= 1u << s->bit;
  }
  return mask;
}

// Returns the given ids in Vorbis order, or nothing when a slot cannot be filled. L R C LFE SL SR
// becomes L C R SL SR LFE: the order for six channels has a back pair and no side pair, so the
// side pair may stand in.
std::vector<int> VorbisSlots(const std::vector<int>& speakers) {
  const int n = static_cast<int>(speakers.size());
  // Comparing the map with itself tests that each speaker has a mask bit of its own, which turns
  // away duplicates, mono and the ambisonic channels.
  if (n < 1 || n > 8 || !SameSet(speakers, speakers)) return {};
  const std::vector<int> order = ImpliedSpeakers(SF_FORMAT_OGG, n);
  const auto has = [](const std::vector<int>& map, int id) {
    return std::any_of(map.begin(), map.end(), [id](int x) { return SameSpeakers({x}, {id}); });
  };
  // The pair that may stand in for each: a side pair in back slots where
  // the order has no side pair, and a back pair in side slots.
  const auto standIn = [&](int slot) {
    constexpr int BL = SF_CHANNEL_MAP_REAR_LEFT, BR = SF_CHANNEL_MAP_REAR_RIGHT,
                  SL = SF_CHANNEL_MAP_SIDE_LEFT, SR = SF_CHANNEL_MAP_SIDE_RIGHT;
    // 0 is SF_CHANNEL_MAP_INVALID and means that nothing may stand in. With eight channels the
    // order holds both pairs, so neither replaces the other.
    const int other = slot == BL ? SL : slot == BR ? SR : slot == SL ? BL : slot == SR ? BR : 0;
    return other != 0 && !has(order, other) ? other : 0;
  };
  std::vector<int> slots;
  std::vector<bool> used(speakers.size(), false);
  for (int slot : order) {
    int pick = -1;
    for (int pass = 0; pass < 2 && pick < 0; ++pass) {
      const int wanted = pass == 0 ? slot : standIn(slot);
      for (int k = 0; k < n && wanted != 0; ++k) {
        if (!used[k] && SameSpeakers({speakers[k]}, {wanted})) pick = k;
      }
    }
    // Each slot uses up one channel and there are as many slots as channels, so a complete result
    // holds every speaker exactly once.
    if (pick < 0) return {};
    used[pick] = true;
    slots.push_back(speakers[pick]);
  }
  return slots;
}

OutputOrder OrderFor(const ChannelPlan& plan, int format, bool holdsMap) {
  OutputOrder order;
  const int n = plan.fileChannels;
  // Starts as file order, which stands as it is for an unnamed or mono plan and is overwritten
  // below for the others.
  for (int k = 0; k < n; ++k) order.fromFileChannel.push_back(k);
  if (plan.map.empty() || plan.Mono()) {
    order.map = plan.map;
    return order;
  }
  // The speakers in the order the output's readers expect: the format's
  // own for the count where the file has those speakers, else the order
  // of their mask bits, which an extensible header and a mask tag require.
  // Ogg's readers take the channels in Vorbis' slots whatever the tag
  // says; the tool's reader puts tagged speakers in the same slots.
  const bool ogg = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG;
  std::vector<int> target = ogg ? VorbisSlots(plan.map) : std::vector<int>{};
  order.slotted = !target.empty();
  // Slotted speakers count as implied even where the sets differ, as with a side pair in Vorbis'
  // back slots.
  const bool implied = order.slotted || SameSet(plan.map, ImpliedSpeakers(format, n));
  if (implied && !order.slotted) target = ImpliedSpeakers(format, n);
  if (!implied) {
    target = plan.map;
    // L R SL SR C LFE into FLAC is not FLAC's own set, so it is sorted by bits 0 1 2 3 9 10 into L
    // R C LFE SL SR. Ids outside the table go last, and equal keys keep file order.
    std::stable_sort(target.begin(), target.end(), [](int a, int b) {
      const Speaker* x = Find(a);
      const Speaker* y = Find(b);
      return (x ? x->bit : 99) < (y ? y->bit : 99);
    });
  }
  // Entry j is the file channel written as output channel j; the example above gives 0 1 4 5 2 3.
  for (int j = 0; j < n; ++j) {
    for (int k = 0; k < n; ++k) {
      if (SameSpeakers({plan.map[k]}, {target[j]})) order.fromFileChannel[j] = k;
    }
  }
  order.map = target;
  if (!holdsMap) {
    const int major = format & SF_FORMAT_TYPEMASK;
    if (major == SF_FORMAT_FLAC || major == SF_FORMAT_OGG) {
      // The mask tag even where the order is the format's own: readers
      // take a count without one for a layout of their own choosing
      // (ffmpeg reads six FLAC channels as 5.1 with side surrounds).
      order.maskTag = true;
    } else if (!implied) {
      // No map and no tag can carry the speakers here, so they are lost unless the order is the
      // one the format implies.
      order.lost = true;
    }
  }
  return order;
}

bool SameSet(const std::vector<int>& a, const std::vector<int>& b) {
  if (a.size() != b.size()) return false;
  // Order does not matter, and the two ids for front left count as one. The bit count refuses
  // duplicates and speakers without a bit: L L against itself has one bit for two entries and is
  // false.
  return ChannelMask(a) == ChannelMask(b) &&
         static_cast<size_t>(__builtin_popcount(ChannelMask(a))) == a.size();
}

// Unlike SameSet, this compares place by place. Names decide, because the front speakers have two
// ids each; an id outside the table matches nothing, not even itself.
bool SameSpeakers(const std::vector<int>& a, const std::vector<int>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    const Speaker* x = Find(a[k]);
    const Speaker* y = Find(b[k]);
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
  // A map is used whole or not at all: five names for six channels send all six to file order,
  // with a warning.
  const size_t named = static_cast<size_t>(
      std::count_if(map.begin(), map.end(), [](int id) { return id != SF_CHANNEL_MAP_INVALID; }));
  if (named == 0) return InFileOrder(channels, {}, path + ": the channel map is empty" + fileOrder);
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
  // Holds the file channel at each host position, or -1, so that a clash can name both channels.
  std::vector<int> taken(kHostPositions, -1);
  for (int k = 0; k < channels; ++k) {
    const Speaker* s = Find(map[k]);
    int p = s != nullptr ? s->position : kNoPosition;
    if (p == kNoPosition) {
      throw UsageError(path + ": channel " + std::to_string(k + 1) + " feeds the " + Name(map[k]) +
                       " speaker, which the leveler has no place for (it takes FL FR FC LFE BL "
                       "BR SL SR)");
    }
    // Moved before the clash test, which then sees the final position. L R C LFE SL SR ends up at
    // 0 to 5.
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
  // The width is the highest position in use plus one, not the file's count: FL FR BL BR sit at 0
  // 1 4 5 and need 6 host channels, with 2 and 3 unfed.
  plan.hostChannels = *std::max_element(plan.position.begin(), plan.position.end()) + 1;
  return plan;
}

}  // namespace tamborix
