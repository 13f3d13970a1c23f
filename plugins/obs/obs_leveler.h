// One OBS filter's leveler: a tech object behind OBS's planar float audio.
// It moves OBS's channels into the tech's frames through a ChannelMap and
// the filter's settings into the tech's host parameters.
//
// Threads: SetControl may be called on any thread (OBS calls update on its
// UI thread) and only records the value; Process runs on the source's audio
// thread, gives the tech the values that changed, and is the only caller of
// the tech. Create and the destructor must not overlap Process.
#ifndef TAMBORIX_PLUGINS_OBS_LEVELER_H
#define TAMBORIX_PLUGINS_OBS_LEVELER_H

#include <atomic>
#include <cstdint>

#include "plugins/common/plugin_ports.h"
#include "plugins/obs/obs_channel_map.h"

class ZALTechWrapper;

namespace tamborix_obs {

class ObsLeveler {
 public:
  // A new leveler with the plugins' default controls; null if the tech
  // cannot be created.
  static ObsLeveler* Create();
  ~ObsLeveler();
  ObsLeveler(const ObsLeveler&) = delete;
  ObsLeveler& operator=(const ObsLeveler&) = delete;

  // A control's value in whole dB (toggles: 0 off, anything else on), kept
  // within the control's range.
  void SetControl(tamborix_plugins::Control control, int32_t value);

  // Levels `frames` frames of OBS audio in place: one plane per channel of
  // `map`, at `rate` Hz. A rate or layout other than the last one's starts
  // the stream afresh. Leaves the audio as it is when the tech cannot take
  // the rate or layout.
  void Process(float* const planes[], uint32_t frames, uint32_t rate, const ChannelMap& map);

 private:
  explicit ObsLeveler(ZALTechWrapper* tech);
  bool Prepare(uint32_t rate, const ChannelMap& map);
  void ApplyControls();
  void ProcessPiece(float* const planes[], uint32_t at, uint32_t frames);

  // Frames moved to the tech at a time.
  static constexpr uint32_t kChunkFrames = 512;

  ZALTechWrapper* tech_;  // owned; destroyed through the module's export
  std::atomic<int32_t> wanted_[tamborix_plugins::kControlCount];
  int32_t sent_[tamborix_plugins::kControlCount] = {};
  bool resend_ = true;    // give every control again at the next Process

  uint32_t rate_ = 0;               // the stream the tech is initialised for
  const ChannelMap* map_ = nullptr;
  bool ready_ = false;              // whether that initialisation succeeded

  float inputFrames_[kChunkFrames * kMaxTechChannels];
  float outputFrames_[kChunkFrames * kMaxTechChannels];
};

}  // namespace tamborix_obs

#endif  // TAMBORIX_PLUGINS_OBS_LEVELER_H
