// What the file-fidelity tests (tests/tools/fidelity_*_test.cpp) share:
// ffprobe's view of a file, channel maps written and read with libsndfile,
// 16-bit samples as integers, the speakers' names.
#ifndef TAMBORIX_TESTS_TOOLS_FIDELITY_FILES_H
#define TAMBORIX_TESTS_TOOLS_FIDELITY_FILES_H

#include <sndfile.h>

#include <string>
#include <vector>

#include "cli_harness.h"

namespace cli_test {

constexpr double kPi = 3.14159265358979323846;

// One value ffprobe reports, e.g. Probe(dir, "out.wav", "stream=sample_fmt").
std::string Probe(const std::string& dir, const std::string& file, const std::string& entry);
// Writes `s` with this channel map (SF_CHANNEL_MAP_*). Fails the test on error.
void WriteWithMap(const std::string& path, const Sound& s, int format, const std::vector<int>& map);
// A file's channel map; empty when it has none.
std::vector<int> ReadMap(const std::string& path);
// The 16-bit samples of a file, as integers.
std::vector<short> ReadShorts(const std::string& path);

const int kFL = SF_CHANNEL_MAP_LEFT, kFR = SF_CHANNEL_MAP_RIGHT, kFC = SF_CHANNEL_MAP_CENTER,
          kLFE = SF_CHANNEL_MAP_LFE, kBL = SF_CHANNEL_MAP_REAR_LEFT, kBR = SF_CHANNEL_MAP_REAR_RIGHT,
          kSL = SF_CHANNEL_MAP_SIDE_LEFT, kSR = SF_CHANNEL_MAP_SIDE_RIGHT;

}  // namespace cli_test

#endif  // TAMBORIX_TESTS_TOOLS_FIDELITY_FILES_H
