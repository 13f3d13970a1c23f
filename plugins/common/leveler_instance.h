// One plugin instance: a thin adapter between a plugin host's planar port
// buffers and one leveler tech object, shared by the LV2 and the LADSPA
// plugins. The port indexes are those of plugin_ports.h.
//
// Threads, as both plugin standards define them: Create, Activate and the
// destructor belong to the host's instantiation class (they may allocate);
// Run belongs to the audio class and is real-time safe: it allocates nothing,
// makes no system call and takes no lock besides the tech FIFOs' own, which
// only Run itself ever takes. ConnectPort may be called at any time but not
// concurrently with Run.
#ifndef TAMBORIX_PLUGINS_LEVELER_INSTANCE_H
#define TAMBORIX_PLUGINS_LEVELER_INSTANCE_H

#include <cstdint>

#include "plugins/common/plugin_ports.h"

class ZALTechWrapper;
class ZALTechWrapperTamborix_Lib;

namespace tamborix_plugins {

class LevelerInstance {
 public:
  // A new instance for a layout and the host's sample rate, its tech created
  // and initialised; null if the tech cannot be created or initialised.
  static LevelerInstance* Create(const Layout& layout, double sampleRate);
  ~LevelerInstance();
  LevelerInstance(const LevelerInstance&) = delete;
  LevelerInstance& operator=(const LevelerInstance&) = delete;

  void ConnectPort(uint32_t portIndex, float* data);

  // Starts the stream afresh: the tech is initialised again for the host's
  // rate and channel count (its FIFOs rebuilt with the staging silence), and
  // every control reaches it again at the next Run.
  void Activate();

  // Processes sampleCount frames (any count, 0 included). Controls that
  // changed since the last Run reach the tech first; the latency and meter
  // outputs are written last.
  void Run(uint32_t sampleCount);

 private:
  LevelerInstance(const Layout& layout, uint32_t sampleRate, ZALTechWrapper* tech);
  bool Initialise();
  void ApplyControls();
  void WriteOutputs();

  // Frames interleaved and handed to the tech at a time; a host buffer of
  // any size is processed in pieces of at most this many frames.
  static constexpr uint32_t kChunkFrames = 512;

  const Layout& layout_;
  const uint32_t sampleRate_;
  ZALTechWrapper* tech_;                 // owned; destroyed through the module's export
  ZALTechWrapperTamborix_Lib* leveler_;  // the same object, for the meter readings

  const float* audioIn_[kMaxChannels] = {};
  float* audioOut_[kMaxChannels] = {};
  const float* controls_[kControlCount] = {};
  float* latency_ = nullptr;
  float* meters_[kMeterCount] = {};

  int32_t sent_[kControlCount] = {};  // the host value last given to the tech
  bool resend_ = true;                // give every control again at the next Run
  bool leveling_ = true;              // leveling as last given to the tech
  uint32_t framesSinceInit_ = 0;      // input frames since the last initialisation, up to a block

  float inputFrames_[kChunkFrames * kMaxChannels];
  float outputFrames_[kChunkFrames * kMaxChannels];
};

}  // namespace tamborix_plugins

#endif  // TAMBORIX_PLUGINS_LEVELER_INSTANCE_H
