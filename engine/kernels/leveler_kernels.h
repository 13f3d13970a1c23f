// The leveling gain stage's passes as a kernel built for another instruction
// set sees them: plain pointers and numbers, no inline code shared with the
// rest of the engine (a kernel's translation unit is compiled with other
// instruction-set flags, and must not emit a copy of any function the
// baseline code also uses).
#ifndef TAMBORIX_ENGINE_KERNELS_LEVELER_KERNELS_H
#define TAMBORIX_ENGINE_KERNELS_LEVELER_KERNELS_H

// One group's output pass: every channel of the group (one or two) is the
// gain curve times its delayed block times 4, then, with the block frame's
// gains folded in, times its trim and times the output gain, each
// multiplication rounded, in that order; the curve is kept in curveRow on the
// way.
struct LeveledRows {
  const float* curve;    // the group's gain curve, n floats
  float* curveRow;       // the workspace's row that keeps it for the block
  const float* in[2];    // the channels' delayed blocks
  float* out[2];         // their outputs
  int channels;          // 1 (the centre) or 2
  bool folded;           // the trims and the output gain follow
  float trim[2];
  float outputGain;
};

// The pass above for n samples, eight at a time.
void WriteLeveledAvx2(const LeveledRows& rows, int n);

#endif  // TAMBORIX_ENGINE_KERNELS_LEVELER_KERNELS_H
