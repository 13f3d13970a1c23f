// The leveling gain stage's passes as a kernel built for another instruction
// set sees them: plain pointers and numbers, no inline code shared with the
// rest of the engine (a kernel's translation unit is compiled with other
// instruction-set flags, and must not emit a copy of any function the
// baseline code also uses).
#ifndef TAMBORIX_ENGINE_KERNELS_LEVELER_KERNELS_H
#define TAMBORIX_ENGINE_KERNELS_LEVELER_KERNELS_H

#include <cstdint>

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

// The copies of the channels the stage does not level, with the block
// frame's gains folded in, eight floats a register, as the baseline's
// block_ops do them: y = gain * x (the LFE channel), y = (x * trim) * gain (a
// held channel), each multiplication rounded.
void ScaleIntoAvx2(const float* x, float gain, float* y, int n);
void TrimAndGainIntoAvx2(const float* x, float trim, float gain, float* y, int n);

// The even run of the look-ahead search (lookahead_scan.h) eight positions
// at a time: chain value k (k = 1, 2, ...) of the run from position start on
// is the float whose bits are bits + k r. Stores chain[e] and returns the
// first e with envelope[e] * chain[e] > ceiling, or -1 when there is none up
// to `last`; writes chain up to `last` at most.
int FindEvenRunHitAvx2(const float* envelope, float* chain, uint32_t bits, int32_t r,
                       float ceiling, int start, int last);

#endif  // TAMBORIX_ENGINE_KERNELS_LEVELER_KERNELS_H
