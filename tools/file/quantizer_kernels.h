// The quantizer's packed loops as a table, one per instruction set
// (tools/file/quantizer_loops.h), and the choice among them.
#ifndef TAMBORIX_TOOLS_FILE_QUANTIZER_KERNELS_H
#define TAMBORIX_TOOLS_FILE_QUANTIZER_KERNELS_H

#include <cstdint>

namespace tamborix {

// The grid: steps per unit of full scale and its inverse, its ends, and
// beyond what a sample counts as clipped.
struct QuantizerGrid {
  double scale, step, lowest, highest, clipAbove;
};

struct QuantizerKernels {
  // draws[k] for the states state + (k + 1) x splitmix64's increment.
  void (*draws)(uint64_t state, double* draws, int n);
  // x[0..n) onto the grid after the draws; returns the samples clipped.
  int64_t (*ontoGrid)(const QuantizerGrid& g, float* x, const double* draws, int n);
  // The PCM integers of samples on a grid (ToPcm32).
  void (*toPcm32)(const float* samples, int32_t* pcm, int64_t count);
};

// The instruction sets the loops are built for, narrowest first.
enum class QuantizerWidth { kBaseline, kAvx2, kX86_64_V4 };

// The loops for a width; null where the build has none for it.
const QuantizerKernels* QuantizerKernelsFor(QuantizerWidth width);
// The widest loops the build has and the processor runs, chosen once.
const QuantizerKernels& ChosenQuantizerKernels();

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_FILE_QUANTIZER_KERNELS_H
