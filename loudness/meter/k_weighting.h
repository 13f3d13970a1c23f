// K-weighting (ITU-R BS.1770): a high shelf that stands for the head, then
// the revised low-frequency B-curve (RLB) high-pass. The recommendation
// prints the two biquads for 48 kHz only; they are made here for any rate
// from the analogue parameters that reproduce the printed 48 kHz values.
#ifndef TAMBORIX_LOUDNESS_METER_K_WEIGHTING_H
#define TAMBORIX_LOUDNESS_METER_K_WEIGHTING_H

#include <cstdint>

namespace tamborix::meter {

// y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]
struct Biquad {
  double b0, b1, b2, a1, a2;
};

struct KWeighting {
  Biquad shelf;
  Biquad highPass;
};

// The lowest rate the filters can be made for: the shelf's 1681.97 Hz must
// lie below the Nyquist frequency.
constexpr uint32_t kLowestRate = 3364;

// The two biquads for `rate`; false (and *out untouched) below kLowestRate.
bool MakeKWeighting(uint32_t rate, KWeighting* out);

}  // namespace tamborix::meter

#endif  // TAMBORIX_LOUDNESS_METER_K_WEIGHTING_H
