// Clear form: engine/reference/ (each kernel file names the counterpart of
// its pass).
// The one header through which the stages and the block control reach the
// engine's kernels: every pass that has a form for an instruction set is
// called through here, and the choice is made here, never in an algorithm
// file.
//
//  * The baseline (EngineKernels::kBaseline) is chosen when the engine is
//    built: the SSE2 forms (the *_sse2 files) where the compiler targets
//    SSE2, x86-64 and i386 alike, and the scalar forms (the *_scalar files)
//    where the build has no SIMD (TAMBORIX_NO_SIMD, or another processor).
//    The baseline's forms are inline, so that a stage's hot loops compile
//    as they would with the loop written in place. block_ops is the
//    baseline's namespace of whole-block operations.
//  * The wider kernels (AVX2, AVX-512; x86-64 builds with
//    TAMBORIX_AVX2_KERNELS) are files of their own, built with their own
//    instruction-set flags, which the dispatchers below call where the
//    caller's EngineKernels choose them.
//
// Every form of a pass gives exactly the floats of its scalar form: each
// lane of a packed instruction performs the same IEEE operation, with the
// same rounding, in the same order; nothing is reassociated or fused. Each
// pass's scalar form is also what the packed forms finish on after their
// last full register.
//
// Kernels include only engine-level headers (engine_state.h,
// engine_constants.h, pass_records.h, engine_kernels.h) and each other's,
// never a stage's.
#ifndef TAMBORIX_ENGINE_KERNELS_KERNELS_H
#define TAMBORIX_ENGINE_KERNELS_KERNELS_H

#include <cstdint>

#include "engine/engine_kernels.h"
#include "engine/kernels/activity_counts.h"
#include "engine/kernels/band_runner.h"
#include "engine/kernels/block_ops_avx2.h"
#include "engine/kernels/block_ops_scalar.h"
#include "engine/kernels/delay_pass_scalar.h"
#include "engine/kernels/instruction_set.h"
#include "engine/kernels/leveler_kernels.h"
#include "engine/kernels/leveler_scalar.h"
#include "engine/kernels/lookahead_avx2.h"
#include "engine/kernels/lookahead_scalar.h"
#include "engine/kernels/measure_channels.h"

#if TAMBORIX_SSE2
#include "engine/kernels/activity_counts_sse2.h"
#include "engine/kernels/block_ops_sse2.h"
#include "engine/kernels/decimator_sse2.h"
#include "engine/kernels/delay_pass_sse2.h"
#include "engine/kernels/leveler_sse2.h"
#include "engine/kernels/lookahead_sse2.h"
#include "engine/kernels/measure_channels_sse2.h"
#include "engine/kernels/power_law_sse2.h"
namespace block_ops = block_ops_sse2;
#else
namespace block_ops = block_ops_scalar;
#endif

namespace kernels {

// Whether the baseline is packed (SSE2). The stages ask it where the packed
// baseline takes a pass by another route than the scalar build: the
// interleaved band runner (band_runner.h), the decimator's line form, the
// leveling gain stage's run scan.
constexpr bool kPackedBaseline = TAMBORIX_SSE2 != 0;

// --- The first look-ahead stage -------------------------------------------

// delay_pass_scalar.h says what it does.
template <bool kScaled, bool kInputPeak, bool kMeasure, Envelope kUse>
inline void DelayBlock(float* x, float* history, float gain, float* envelope, float& input,
                       float& delayed) {
#if TAMBORIX_SSE2
  delay_pass_sse2::DelayBlock<kScaled, kInputPeak, kMeasure, kUse>(x, history, gain, envelope,
                                                                  input, delayed);
#else
  delay_pass_scalar::DelayBlock<kScaled, kInputPeak, kMeasure, kUse>(x, history, gain, envelope,
                                                                    input, delayed);
#endif
}

// --- The second stage's measuring pass ------------------------------------

// The packed part of the pass (measure_channels.h) over `count` channels in
// their order: returns how far it went (0 on the scalar build); the caller
// finishes every channel from there with the plain form.
inline int MeasureChannelsPacked(EngineKernels k, MeasuredChannel* m, int count, int n) {
#if defined(TAMBORIX_AVX2_KERNELS)
  // Beyond two pairs the SSE2 pass is bound by the number of operations,
  // which the wider registers halve; up to there by one pair's chain.
  if (EngineKernelsUseAvx2(k) && count > 4) return MeasureChannelsAvx2(m, count, n);
#else
  (void)k;
#endif
#if TAMBORIX_SSE2
  return measure_channels_sse2::MeasureChannels(m, count, n);
#else
  (void)m;
  (void)count;
  (void)n;
  return 0;
#endif
}

// --- The look-ahead search of both gain stages (stages/lookahead_scan.h) ---

// An even run from `start` to at most `last`: chain value k is the float
// whose bits are bits + k r (lookahead_scalar.h).
inline int FindEvenRunHit(EngineKernels k, const float* envelope, float* chain, uint32_t bits,
                          int32_t r, float ceiling, int start, int last) {
#if defined(TAMBORIX_AVX2_KERNELS)
  if (EngineKernelsUseAvx2(k)) {
    return FindEvenRunHitAvx2(envelope, chain, bits, r, ceiling, start, last);
  }
#else
  (void)k;
#endif
#if TAMBORIX_SSE2
  return lookahead_sse2::EvenRunHit(envelope, chain, bits, r, ceiling, start, last);
#else
  return lookahead_scalar::EvenRunHit(envelope, chain, bits, r, ceiling, start, start, last);
#endif
}

// A run of rounded additions from `from` (lookahead_scalar.h).
inline int StepRunHit(const float* envelope, float* chain, float c, float step, float ceiling,
                      int from, int last) {
#if TAMBORIX_SSE2
  return lookahead_sse2::StepRunHit(envelope, chain, c, step, ceiling, from, last);
#else
  return lookahead_scalar::StepRunHit(envelope, chain, c, step, ceiling, from, last);
#endif
}

// --- The loudness analysis --------------------------------------------------

// y for the leading positive finite arguments that the packed power law
// takes; returns how many (0 on the scalar build, and where fewer than two
// such arguments lead). The caller evaluates the next argument with
// PowerLaw and asks again.
inline int PowerLawsPacked(const float* x, double* y, int count) {
#if TAMBORIX_SSE2
  return power_law_sse2::PowerLaws(x, y, count);
#else
  (void)x;
  (void)y;
  (void)count;
  return 0;
#endif
}

// The decimator's line form (decimator_sse2.h), where kPackedBaseline; the
// scalar build fills the ring sample by sample instead and never calls it.
inline void DecimateLine(const float* history, const float* x, float* y, int n) {
#if TAMBORIX_SSE2
  decimator_sse2::DecimateLine(history, x, y, n);
#else
  (void)history;
  (void)x;
  (void)y;
  (void)n;
#endif
}

// The interleaved band passes (band_runner.h: RunBandPasses, which hands
// the widest to the AVX2 and AVX-512 kernels), where kPackedBaseline; the
// scalar build runs the plain analysis and never calls it.
inline void RunBandPassesOn(EngineKernels k, BandAnalysis* analyses, const LoudnessInput* inputs,
                            const int* order, int running, float* keep, int n) {
#if TAMBORIX_SSE2
  RunBandPasses(k, analyses, inputs, order, running, keep, n);
#else
  (void)k;
  (void)analyses;
  (void)inputs;
  (void)order;
  (void)running;
  (void)keep;
  (void)n;
#endif
}

// --- The activity measure ---------------------------------------------------

// The packed part of the counts (activity_counts.h); the scalar build's
// is empty: nothing counted, the sign pairs from 0 and the turns from 1 on
// left to the caller.
inline PackedActivity CountActivityPacked(EngineKernels k, const float* p, const float* other,
                                          bool mirrored, const float* y, int n) {
#if defined(TAMBORIX_AVX2_KERNELS)
  if (EngineKernelsUseAvx2(k)) return CountActivityAvx2(p, other, mirrored, y, n);
#else
  (void)k;
#endif
#if TAMBORIX_SSE2
  return activity_counts_sse2::CountActivity(p, other, mirrored, y, n);
#else
  (void)p;
  (void)other;
  (void)mirrored;
  (void)y;
  (void)n;
  return {0, 1, 0, 0, 0, 0};
#endif
}

// --- Block operations with a wider kernel -----------------------------------

// Whether x[0..n) is all +0.0.
inline bool AllPlusZero(EngineKernels k, const float* x, int n) {
#if defined(TAMBORIX_AVX2_KERNELS)
  if (EngineKernelsUseAvx2(k)) return AllPlusZeroAvx2(x, n);
#else
  (void)k;
#endif
  return block_ops::AllPlusZero(x, n);
}

// y = gain * x.
inline void ScaleInto(EngineKernels k, const float* x, float gain, float* y, int n) {
#if defined(TAMBORIX_AVX2_KERNELS)
  if (EngineKernelsUseAvx2(k)) {
    ScaleIntoAvx2(x, gain, y, n);
    return;
  }
#else
  (void)k;
#endif
  block_ops::ScaleInto(x, gain, y, n);
}

// y = (x * trim) * gain.
inline void TrimAndGainInto(EngineKernels k, const float* x, float trim, float gain, float* y,
                            int n) {
#if defined(TAMBORIX_AVX2_KERNELS)
  if (EngineKernelsUseAvx2(k)) {
    TrimAndGainIntoAvx2(x, trim, gain, y, n);
    return;
  }
#else
  (void)k;
#endif
  block_ops::TrimAndGainInto(x, trim, gain, y, n);
}

// --- The leveling gain stage's output pass ----------------------------------

// The pass of leveler_kernels.h over one group's rows.
inline void WriteLeveled(EngineKernels k, const LeveledRows& rows, int n) {
#if defined(TAMBORIX_AVX2_KERNELS)
  if (EngineKernelsUseAvx2(k)) {
    WriteLeveledAvx2(rows, n);
    return;
  }
#else
  (void)k;
#endif
#if TAMBORIX_SSE2
  namespace form = leveler_sse2;
#else
  namespace form = leveler_scalar;
#endif
  if (rows.channels == 2) {
    rows.folded ? form::WriteLeveledRows<true, 2>(rows, n)
                : form::WriteLeveledRows<false, 2>(rows, n);
  } else {
    rows.folded ? form::WriteLeveledRows<true, 1>(rows, n)
                : form::WriteLeveledRows<false, 1>(rows, n);
  }
}

}  // namespace kernels

#endif  // TAMBORIX_ENGINE_KERNELS_KERNELS_H
