// Rounding to whole grid steps without a libm call, for the quantizer and
// its loops.
#ifndef TAMBORIX_TOOLS_FILE_ROUNDING_H
#define TAMBORIX_TOOLS_FILE_ROUNDING_H

namespace tamborix {

// Rounds to the nearest integer, ties to even, as nearbyint does in the
// default rounding mode, for magnitudes below 2^51: adding and taking away
// 1.5 x 2^52 leaves no fraction bits, rounded the IEEE way. (A libm call per
// sample cost more than the rest of the quantizer.)
constexpr double kRoundingShift = 6755399441055744.0;  // 1.5 x 2^52
inline double RoundToInteger(double v) { return (v + kRoundingShift) - kRoundingShift; }

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_FILE_ROUNDING_H
