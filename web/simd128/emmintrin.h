// The SSE2 intrinsics the engine's baseline kernels use, each as the
// WebAssembly SIMD128 instruction that performs the same IEEE operation on
// every lane, with the same rounding (round to nearest even), so that the
// kernels' floats stay those of their scalar forms. Only for a wasm32 build
// with -msimd128 (web/build.sh's SIMD module); the kernels include it as
// <emmintrin.h>.
#ifndef TAMBORIX_WEB_SIMD128_EMMINTRIN_H
#define TAMBORIX_WEB_SIMD128_EMMINTRIN_H

#include <stdint.h>
#include <wasm_simd128.h>

// The three types are all 16 bytes and differ only in their lanes. __m128i has two 64-bit lanes,
// so braces and subscripts on it work in 64-bit units; 32-bit, 16-bit and 8-bit lanes have to go
// through the wasm_ calls.
typedef float __m128 __attribute__((__vector_size__(16), __aligned__(16)));
typedef double __m128d __attribute__((__vector_size__(16), __aligned__(16)));
typedef long long __m128i __attribute__((__vector_size__(16), __aligned__(16)));

#define TBX_INLINE static __inline__ __attribute__((__always_inline__, __nodebug__))
// Reinterprets the 128 bits and converts no value. It is undefined again at the end of the header,
// so the macros that kernels expand later (_mm_shuffle_ps, _MM_TRANSPOSE4_PS) must not use it.
#define V(x) ((v128_t)(x))

// Loads and stores (any alignment).
TBX_INLINE __m128 _mm_loadu_ps(const float* p) { return (__m128)wasm_v128_load(p); }
TBX_INLINE void _mm_storeu_ps(float* p, __m128 a) { wasm_v128_store(p, V(a)); }
// On x86 this store, like _mm_store_pd and _mm_store_si128, faults on an address that is not a
// multiple of 16. Here it does not, so a kernel that runs in WebAssembly can still fault on x86.
TBX_INLINE void _mm_store_ps(float* p, __m128 a) { wasm_v128_store(p, V(a)); }
// Writes lane 0 alone, four bytes, and leaves the floats after it untouched.
TBX_INLINE void _mm_store_ss(float* p, __m128 a) { *p = a[0]; }
TBX_INLINE void _mm_store_pd(double* p, __m128d a) { wasm_v128_store(p, V(a)); }
TBX_INLINE void _mm_storeu_pd(double* p, __m128d a) { wasm_v128_store(p, V(a)); }
TBX_INLINE __m128d _mm_load_sd(const double* p) { return (__m128d){*p, 0.0}; }
// Keeps a's low lane and replaces the high one; after _mm_load_sd it gathers two doubles from
// unrelated addresses.
TBX_INLINE __m128d _mm_loadh_pd(__m128d a, const double* p) { return (__m128d){a[0], *p}; }
TBX_INLINE __m128i _mm_loadu_si128(const __m128i* p) { return (__m128i)wasm_v128_load(p); }
TBX_INLINE void _mm_store_si128(__m128i* p, __m128i a) { wasm_v128_store(p, V(a)); }

// Constants (x86's _mm_set_* name the highest lane first).
TBX_INLINE __m128 _mm_setzero_ps(void) { return (__m128){0, 0, 0, 0}; }
TBX_INLINE __m128d _mm_setzero_pd(void) { return (__m128d){0, 0}; }
TBX_INLINE __m128i _mm_setzero_si128(void) { return (__m128i){0, 0}; }
TBX_INLINE __m128 _mm_set1_ps(float v) { return (__m128){v, v, v, v}; }
TBX_INLINE __m128d _mm_set1_pd(double v) { return (__m128d){v, v}; }
// _mm_set_ps(4, 3, 2, 1) gives lanes {1, 2, 3, 4}, which a store writes to memory in that order.
TBX_INLINE __m128 _mm_set_ps(float e3, float e2, float e1, float e0) { return (__m128){e0, e1, e2, e3}; }
TBX_INLINE __m128d _mm_set_pd(double e1, double e0) { return (__m128d){e0, e1}; }
// A braced {v, v} would fill 64-bit lanes, so the narrower integer constants use a splat or make
// call.
TBX_INLINE __m128i _mm_set1_epi32(int v) { return (__m128i)wasm_i32x4_splat(v); }
TBX_INLINE __m128i _mm_set1_epi16(short v) { return (__m128i)wasm_i16x8_splat(v); }
TBX_INLINE __m128i _mm_set1_epi64x(long long v) { return (__m128i)wasm_i64x2_splat(v); }
TBX_INLINE __m128i _mm_set_epi32(int e3, int e2, int e1, int e0) { return (__m128i)wasm_i32x4_make(e0, e1, e2, e3); }
TBX_INLINE __m128i _mm_set_epi64x(long long e1, long long e0) { return (__m128i){e0, e1}; }

// Arithmetic, lane by lane.
TBX_INLINE __m128 _mm_mul_ps(__m128 a, __m128 b) { return (__m128)wasm_f32x4_mul(V(a), V(b)); }
TBX_INLINE __m128 _mm_sub_ps(__m128 a, __m128 b) { return (__m128)wasm_f32x4_sub(V(a), V(b)); }
TBX_INLINE __m128d _mm_add_pd(__m128d a, __m128d b) { return (__m128d)wasm_f64x2_add(V(a), V(b)); }
TBX_INLINE __m128d _mm_sub_pd(__m128d a, __m128d b) { return (__m128d)wasm_f64x2_sub(V(a), V(b)); }
TBX_INLINE __m128d _mm_mul_pd(__m128d a, __m128d b) { return (__m128d)wasm_f64x2_mul(V(a), V(b)); }
// maxps gives its second operand unless the first is greater (a NaN in
// either, or equal values, give b): pmax(b, a) = b < a ? a : b.
TBX_INLINE __m128 _mm_max_ps(__m128 a, __m128 b) { return (__m128)wasm_f32x4_pmax(V(b), V(a)); }
// Integer sums and differences wrap around on overflow, as in SSE2.
TBX_INLINE __m128i _mm_add_epi32(__m128i a, __m128i b) { return (__m128i)wasm_i32x4_add(V(a), V(b)); }
TBX_INLINE __m128i _mm_sub_epi32(__m128i a, __m128i b) { return (__m128i)wasm_i32x4_sub(V(a), V(b)); }
TBX_INLINE __m128i _mm_sub_epi64(__m128i a, __m128i b) { return (__m128i)wasm_i64x2_sub(V(a), V(b)); }
// Compares the lanes as signed 16-bit values, so 0x8000 is the smallest.
TBX_INLINE __m128i _mm_max_epi16(__m128i a, __m128i b) { return (__m128i)wasm_i16x8_max(V(a), V(b)); }

// Conversions: float lanes 0 and 1 to double (exact), two doubles to the
// low float lanes (rounded to nearest even) with the high lanes zero.
TBX_INLINE __m128d _mm_cvtps_pd(__m128 a) { return (__m128d)wasm_f64x2_promote_low_f32x4(V(a)); }
TBX_INLINE __m128 _mm_cvtpd_ps(__m128d a) { return (__m128)wasm_f32x4_demote_f64x2_zero(V(a)); }

// Comparisons: all-ones lanes where true (not-equal is true for NaN).
TBX_INLINE __m128 _mm_cmpgt_ps(__m128 a, __m128 b) { return (__m128)wasm_f32x4_gt(V(a), V(b)); }
// An ordered comparison with a NaN is false, so its lane is all zeros and a mask-based choice
// takes the "false" side.
TBX_INLINE __m128 _mm_cmplt_ps(__m128 a, __m128 b) { return (__m128)wasm_f32x4_lt(V(a), V(b)); }
TBX_INLINE __m128 _mm_cmpneq_ps(__m128 a, __m128 b) { return (__m128)wasm_f32x4_ne(V(a), V(b)); }
TBX_INLINE __m128d _mm_cmpgt_pd(__m128d a, __m128d b) { return (__m128d)wasm_f64x2_gt(V(a), V(b)); }
TBX_INLINE __m128i _mm_cmpeq_epi32(__m128i a, __m128i b) { return (__m128i)wasm_i32x4_eq(V(a), V(b)); }
TBX_INLINE __m128i _mm_cmplt_epi16(__m128i a, __m128i b) { return (__m128i)wasm_i16x8_lt(V(a), V(b)); }
// Bit i is the top bit of lane i, so it reads signs as well as masks: {-1, 2, -0.0, 3} gives
// binary 0101, which is 5.
TBX_INLINE int _mm_movemask_ps(__m128 a) { return (int)wasm_i32x4_bitmask(V(a)); }
// One bit per byte, so a true 32-bit lane sets four bits and four true lanes give 0xFFFF.
TBX_INLINE int _mm_movemask_epi8(__m128i a) { return (int)wasm_i8x16_bitmask(V(a)); }

// Bits.
TBX_INLINE __m128 _mm_and_ps(__m128 a, __m128 b) { return (__m128)wasm_v128_and(V(a), V(b)); }
TBX_INLINE __m128 _mm_or_ps(__m128 a, __m128 b) { return (__m128)wasm_v128_or(V(a), V(b)); }
// SSE inverts the first operand (~a & b) while wasm_v128_andnot inverts its second, hence the swap
// here and in _mm_andnot_pd. Without it, the usual choice (m & x) | (~m & y) would pick wrong
// lanes.
TBX_INLINE __m128 _mm_andnot_ps(__m128 a, __m128 b) { return (__m128)wasm_v128_andnot(V(b), V(a)); }
TBX_INLINE __m128d _mm_and_pd(__m128d a, __m128d b) { return (__m128d)wasm_v128_and(V(a), V(b)); }
TBX_INLINE __m128d _mm_or_pd(__m128d a, __m128d b) { return (__m128d)wasm_v128_or(V(a), V(b)); }
TBX_INLINE __m128d _mm_andnot_pd(__m128d a, __m128d b) { return (__m128d)wasm_v128_andnot(V(b), V(a)); }
TBX_INLINE __m128i _mm_and_si128(__m128i a, __m128i b) { return (__m128i)wasm_v128_and(V(a), V(b)); }
TBX_INLINE __m128i _mm_or_si128(__m128i a, __m128i b) { return (__m128i)wasm_v128_or(V(a), V(b)); }
// The casts keep the bits and convert nothing: the float 1.0 becomes the integer 0x3F800000.
TBX_INLINE __m128 _mm_castsi128_ps(__m128i a) { return (__m128)a; }
TBX_INLINE __m128i _mm_castps_si128(__m128 a) { return (__m128i)a; }
TBX_INLINE __m128d _mm_castsi128_pd(__m128i a) { return (__m128d)a; }
TBX_INLINE __m128i _mm_castpd_si128(__m128d a) { return (__m128i)a; }

// Lane moves.
TBX_INLINE __m128 _mm_unpacklo_ps(__m128 a, __m128 b) { return __builtin_shufflevector(a, b, 0, 4, 1, 5); }
// In these shuffles the indices number a's lanes first and then b's, so 2, 6, 3, 7 gives {a2, b2,
// a3, b3}.
TBX_INLINE __m128 _mm_unpackhi_ps(__m128 a, __m128 b) { return __builtin_shufflevector(a, b, 2, 6, 3, 7); }
TBX_INLINE __m128d _mm_unpacklo_pd(__m128d a, __m128d b) { return __builtin_shufflevector(a, b, 0, 2); }
TBX_INLINE __m128d _mm_unpackhi_pd(__m128d a, __m128d b) { return __builtin_shufflevector(a, b, 1, 3); }
// The second operand's high half lands in the low lanes: {b2, b3, a2, a3}.
TBX_INLINE __m128 _mm_movehl_ps(__m128 a, __m128 b) { return __builtin_shufflevector(a, b, 6, 7, 2, 3); }
TBX_INLINE __m128 _mm_movelh_ps(__m128 a, __m128 b) { return __builtin_shufflevector(a, b, 0, 1, 4, 5); }
// Packs four 2-bit lane numbers, the result's highest lane first; _MM_SHUFFLE(1, 0, 3, 2) is 78.
#define _MM_SHUFFLE(z, y, x, w) (((z) << 6) | ((y) << 4) | ((x) << 2) | (w))
// A macro because __builtin_shufflevector needs constant indices, which a function parameter is
// not; imm must therefore be a compile-time constant. The two low lanes come from a and the two
// high ones from b: 78 gives {a2, a3, b0, b1}.
#define _mm_shuffle_ps(a, b, imm)                                                     \
  ((__m128)__builtin_shufflevector((__m128)(a), (__m128)(b), (imm) & 3, ((imm) >> 2) & 3, \
                                   4 + (((imm) >> 4) & 3), 4 + (((imm) >> 6) & 3)))
// Transposes in place, so the four arguments must be assignable variables. All of them are read
// into the temporaries before the first is written. t0_ holds {r0[0], r1[0], r0[1], r1[1]} and t1_
// the same lanes of r2 and r3; joining their low halves makes column 0 and their high halves
// column 1. The _mm_movehl_ps calls name the later pair first because that intrinsic puts its
// second operand in the low lanes.
#define _MM_TRANSPOSE4_PS(r0, r1, r2, r3)            \
  do {                                               \
    const __m128 t0_ = _mm_unpacklo_ps((r0), (r1));  \
    const __m128 t1_ = _mm_unpacklo_ps((r2), (r3));  \
    const __m128 t2_ = _mm_unpackhi_ps((r0), (r1));  \
    const __m128 t3_ = _mm_unpackhi_ps((r2), (r3));  \
    (r0) = _mm_movelh_ps(t0_, t1_);                  \
    (r1) = _mm_movehl_ps(t1_, t0_);                  \
    (r2) = _mm_movelh_ps(t2_, t3_);                  \
    (r3) = _mm_movehl_ps(t3_, t2_);                  \
  } while (0)

#undef V
#undef TBX_INLINE

#endif  // TAMBORIX_WEB_SIMD128_EMMINTRIN_H
