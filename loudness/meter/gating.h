// The gated measures over stored energies: the integrated loudness of the
// 400 ms blocks (BS.1770, exact, over every block) and the loudness range of
// the 3 s short-term values (EBU Tech 3342). An energy is a channel-weighted
// mean square of K-weighted samples.
#ifndef TAMBORIX_LOUDNESS_METER_GATING_H
#define TAMBORIX_LOUDNESS_METER_GATING_H

#include <cstdint>

namespace tamborix::meter {

// -0.691 + 10 log10(energy); -inf for no energy.
double LoudnessOf(double energy);

// Integrated loudness (LUFS) of n block energies: the blocks above
// -70 LUFS, then those above their mean less 10 LU; -inf when none passes.
double IntegratedLoudness(const double* blocks, int64_t n);

// Loudness range (LU) of n short-term energies: the values above -70 LUFS,
// then those above their mean less 20 LU, from their 10th to their 95th
// percentile; 0 when none passes. `scratch` holds n doubles.
double LoudnessRange(const double* shortTerm, int64_t n, double* scratch);

// A growing array of doubles kept with malloc, so that running out of
// memory is an answer (Push returns false), not an exception.
class EnergyLog {
 public:
  EnergyLog() = default;
  ~EnergyLog();
  EnergyLog(const EnergyLog&) = delete;
  EnergyLog& operator=(const EnergyLog&) = delete;

  bool Push(double energy);
  void Clear() { size_ = 0; }
  int64_t Size() const { return size_; }
  const double* Data() const { return data_; }

 private:
  double* data_ = nullptr;
  int64_t size_ = 0, capacity_ = 0;
};

}  // namespace tamborix::meter

#endif  // TAMBORIX_LOUDNESS_METER_GATING_H
