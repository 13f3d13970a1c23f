// Writes the module's English locale file (data/locale/en-US.ini) from the
// texts the module shows, so that the two cannot differ and translators have
// every key:  tamborix_obs_locale OUT.ini
#include <cstdio>

#include "plugins/common/plugin_ports.h"
#include "plugins/obs/obs_texts.h"

using namespace tamborix_plugins;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tamborix_obs_locale OUT.ini\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "%s=\"%s\"\n", tamborix_obs::kFilterNameKey, tamborix_obs::kFilterName);
  for (const ControlInfo& control : kControls) {
    std::fprintf(out, "%s=\"%s\"\n", control.symbol, control.name);
  }
  for (const ModeLabel& mode : kModeLabels) {
    std::fprintf(out, "%s%d=\"%s\"\n", tamborix_obs::kModeLabelKeyPrefix, mode.value, mode.label);
  }
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
