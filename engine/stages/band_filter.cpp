// Clear form: engine/reference/stages/band_filter.cpp.
// One band-pass section of the loudness filter bank, transposed direct form
// II: H(z) = c0 (1 - z^-2) / (1 - c1 z^-1 - c2 z^-2), zeros at 0 Hz and at the
// Nyquist frequency of the rate it runs at. Each step in double; states and
// outputs stored as float.
#include "engine/stages/stages.h"

void RunBandFilter(const float* coeffs, float* state, int step, const float* x, float* y, int n) {
  const double c0 = coeffs[0];
  const double c1 = coeffs[1];
  const double c2 = coeffs[2];
  float s0 = state[0];
  float s1 = state[1];
  for (int i = step - 1; i < n; i += step) {
    const double v = c0 * x[i];
    const float out = static_cast<float>(s0 + v);
    y[i] = out;
    s0 = static_cast<float>(s1 + c1 * out);
    s1 = static_cast<float>(c2 * out - v);
  }
  state[0] = s0;
  state[1] = s1;
}
