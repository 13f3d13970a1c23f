// The counts of the activity measure (control/activity.cpp) as a kernel
// built for another instruction set sees them: plain pointers and numbers,
// no inline code shared with the rest of the engine (band_chains.h says why).
#ifndef TAMBORIX_ENGINE_KERNELS_ACTIVITY_COUNTS_H
#define TAMBORIX_ENGINE_KERNELS_ACTIVITY_COUNTS_H

// How far the packed loops counted, and what.
struct PackedActivity {
  int signsDone;  // sign pairs counted at i = 0..signsDone-1
  int turnsDone;  // turns and crossings counted at i = 1..turnsDone-1
  int positive;   // p > 0 and q < 0
  int negative;   // p < 0 and q > 0
  int extrema;
  int crossings;
};

// The packed part of the counts: the sign pairs of p against q (q[i] =
// mirrored ? -p[n - 1 - i] : other[i]) and the strict local extrema and
// upward zero crossings of y, eight samples a step; the rest is the
// caller's.
PackedActivity CountActivityAvx2(const float* p, const float* other, bool mirrored,
                                 const float* y, int n);

#endif  // TAMBORIX_ENGINE_KERNELS_ACTIVITY_COUNTS_H
