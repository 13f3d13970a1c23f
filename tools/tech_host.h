// The tool as a host of the leveler tech: creates one object through the
// module's exports, initialises it for a stream, sets every host parameter
// and hands it buffers, using only the ZALTechWrapper interface.
#ifndef TAMBORIX_TOOLS_TECH_HOST_H
#define TAMBORIX_TOOLS_TECH_HOST_H

#include <cstdint>

#include "tools/settings.h"

class ZALTechWrapper;

namespace tamborix {

// The fixed delay of the stream with these settings, in frames
// (DLL_TAMBORIX/tech_host_facts.h).
uint32_t StreamDelay(const LevelSettings& settings);
// The rate whose tables the tech uses for a host rate.
uint32_t TableRate(uint32_t rate);

class TechHost {
 public:
  // Throws RunError when the tech cannot be created or initialised, or
  // when it does not take a setting.
  TechHost(uint32_t rate, uint32_t hostChannels, const LevelSettings& settings);
  ~TechHost();
  TechHost(const TechHost&) = delete;
  TechHost& operator=(const TechHost&) = delete;

  // One host buffer of interleaved frames in, as many out. Throws RunError.
  void Process(const float* input, uint32_t frames, float* output);

 private:
  ZALTechWrapper* tech_ = nullptr;
};

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_TECH_HOST_H
