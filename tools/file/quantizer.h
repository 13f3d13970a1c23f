// The output's sample grid. Samples bound for PCM of `bits` bits are
// rounded onto it, clipped at full scale and, at 16 bits or fewer, given
// TPDF dither first. Each sample takes one draw from a generator with a
// fixed seed, whether or not it is dithered, so the bytes of a run depend
// only on the samples; a sample already on the grid is kept as it is.
#ifndef TAMBORIX_TOOLS_QUANTIZER_H
#define TAMBORIX_TOOLS_QUANTIZER_H

#include <cstdint>

#include "tools/file/rounding.h"

namespace tamborix {

// Bits per sample at or below which PCM output is dithered.
constexpr int kDitherMaxBits = 16;

class Quantizer {
 public:
  // `bits` 0 leaves the samples as they are (float output).
  Quantizer(int bits, bool dither);

  // Moves `count` samples onto the grid in place: afterwards each holds
  // the value the file will hold, as a reader of the file gets it back.
  void Apply(float* samples, int64_t count);
  // Samples beyond the grid's full scale, clipped to it.
  int64_t Clipped() const { return clipped_; }
  bool Dithers() const { return dither_; }

 private:
  int bits_;
  bool dither_;
  double scale_ = 1;        // grid steps per unit of full scale
  double stepSize_ = 1;     // 1 / scale_
  double lowest_ = 0, highest_ = 0;
  double clipAbove_ = 0;    // beyond this a sample counts as clipped
  uint64_t state_;          // the dither's generator
  int64_t clipped_ = 0;
};

// Samples on a PCM grid as 32-bit integers (x 2^31, clamped to the
// integers' range), which keep a grid of up to 32 bits exactly, where
// libsndfile's own float conversion scales by 2^n - 1.
void ToPcm32(const float* samples, int32_t* pcm, int64_t count);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_QUANTIZER_H
