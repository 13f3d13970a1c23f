// One leveler tech over a player's interleaved float stream, in the
// player's own channel order and in place: each block is spread onto the
// tech's host frame positions (a ChannelPlan), leveled, and gathered back.
// Independent of VLC's headers, so that the module's file holds only VLC's
// side.
#ifndef TAMBORIX_PLUGINS_VLC_STREAM_LEVELER_H
#define TAMBORIX_PLUGINS_VLC_STREAM_LEVELER_H

#include <cstdint>
#include <vector>

#include "plugins/vlc/vlc_channels.h"

class ZALTechWrapper;

namespace tamborix_vlc {

struct Setting {
  uint32_t parameterId;  // the tech's host parameter id
  int32_t value;
};

class StreamLeveler {
 public:
  // A tech created and initialised for the stream's rate and the plan's
  // host channels, with the settings given in order (the side pair on
  // exactly when the plan feeds it); null if the tech refuses any of it.
  static StreamLeveler* Create(const ChannelPlan& plan, uint32_t rate,
                               const std::vector<Setting>& settings);
  ~StreamLeveler();
  StreamLeveler(const StreamLeveler&) = delete;
  StreamLeveler& operator=(const StreamLeveler&) = delete;

  // Levels `frames` interleaved frames of the stream in place.
  void Process(float* frames, uint32_t count);
  // Starts the stream afresh, as after a seek: no gain, no audio and no
  // staging of the old stream reaches what follows.
  bool Reset();
  // The frames still inside the tech: its stream delay at the current
  // leveling setting.
  uint32_t PendingFrames() const;
  // Writes the pending frames (PendingFrames() of them, interleaved in the
  // stream's order) by feeding the tech silence.
  void Drain(float* frames);

 private:
  StreamLeveler(const ChannelPlan& plan, uint32_t rate, ZALTechWrapper* tech,
                std::vector<Setting> settings);
  bool Initialise();
  void Run(const float* in, float* out, uint32_t count);

  // Frames handed to the tech at a time.
  static constexpr uint32_t kChunkFrames = 512;

  const ChannelPlan plan_;
  const uint32_t rate_;
  ZALTechWrapper* tech_;  // owned; destroyed through the module's export
  const std::vector<Setting> settings_;
  bool leveling_ = true;
  std::vector<float> hostIn_;   // kChunkFrames host frames; unused positions stay silent
  std::vector<float> hostOut_;
};

}  // namespace tamborix_vlc

#endif  // TAMBORIX_PLUGINS_VLC_STREAM_LEVELER_H
