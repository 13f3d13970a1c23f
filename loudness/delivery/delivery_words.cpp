// The file tool's words from delivery's passes: the warning on stderr, the
// notes of `why` through snprintf.
#include <cstdio>
#include <string>

#include "loudness/delivery/delivery.h"
#include "loudness/delivery/delivery_passes.h"

namespace tamborix {

void WarnUnmeasurable(const std::string& input) {
  std::fprintf(stderr, "tamborix: warning: %s\n", UnmeasurableWarning(input).c_str());
}

std::string PassNote(const char* format, double a, double b) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, format, a, b);
  return buffer;
}

}  // namespace tamborix
