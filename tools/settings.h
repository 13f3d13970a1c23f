// The settings shared by the whole tool and the Python module: what the
// leveler is given (in the host's units) and the table of its value
// parameters (option, host parameter id, accepted range), the sample format
// of the output and the kind of report. The command line fills them
// (tools/options.h).
#ifndef TAMBORIX_TOOLS_SETTINGS_H
#define TAMBORIX_TOOLS_SETTINGS_H

#include <cstdint>
#include <vector>

namespace tamborix {

enum class SampleFormat { kDefault, kPcm16, kPcm24, kFloat, kPcm32, kDouble };
enum class ReportKind { kText, kJson, kNone, kCsv };

// The lossy encoders' quality runs from 0 (smallest) to this.
constexpr int kHighestQuality = 10;

// The settings a host gives the tech, in its own units, with its defaults.
struct LevelSettings {
  bool leveling = true;   // host parameter 0
  int32_t mode = 1;       // 6
  int32_t inputGain = 0;  // 1, dB
  int32_t outputGain = 0; // 2, dB
  int32_t bypassGain = 0; // 3, dB
  int32_t frontTrim = -3; // 7, dB
  int32_t centerTrim = 0; // 8, dB
  int32_t backTrim = -3;  // 9, dB
  int32_t sideTrim = -3;  // 10, dB
  bool sidePair = false;  // 11
  // The tool's own choice: unless --side-pair or --no-side-pair is given,
  // the side pair is on when a file's channels reach its positions (7 and
  // 8), so that no channel comes out silent.
  bool sidePairAuto = true;
  uint32_t bufferFrames = 480;
  bool keepLatency = false;
};

// One host parameter with a decibel or mode value: its option, its id and
// the whole values the tool accepts for it.
struct ValueParameter {
  const char* option;
  uint32_t id;
  int32_t lowest;
  int32_t highest;
  int32_t LevelSettings::*field;
  const char* help;
};
const std::vector<ValueParameter>& ValueParameters();

// Gains have no lower bound in the tech; below this the signal is far under
// the noise floor of 24-bit audio, so the tool takes it as the lowest value.
constexpr int32_t kLowestGainDb = -144;

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_SETTINGS_H
