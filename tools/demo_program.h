// The built-in demo program: 60 s of stereo at 48000 Hz with passages of very
// different loudness, synthesized from a fixed seed, so it is the same on
// every machine and needs no file.
#ifndef TAMBORIX_TOOLS_DEMO_PROGRAM_H
#define TAMBORIX_TOOLS_DEMO_PROGRAM_H

#include <cstdint>
#include <vector>

#include "tools/plot.h"

namespace tamborix {

constexpr uint32_t kDemoRate = 48000;
constexpr int kDemoChannels = 2;

// The passages in time order, labelled as in the plot.
const std::vector<PlotSpan>& DemoPassages();

// The whole program, interleaved stereo.
std::vector<float> SynthesizeDemoProgram();

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_DEMO_PROGRAM_H
