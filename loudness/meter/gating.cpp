/*
 * Works on plain energies and turns them into LUFS only at the end, so a gate in LU becomes a
 * factor on the mean energy. Both measures gate twice: at -70 LUFS, then relative to the mean of
 * what passed. LoudnessRange then takes the distance between two percentiles of the values kept.
 * EnergyLog is a growing store whose Data and Size fit the inputs of both.
 */
#include "loudness/meter/gating.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tamborix::meter {

namespace {

constexpr double kOffset = -0.691;  // LUFS of a mean square of 1 before the weights
constexpr double kAbsoluteGateLufs = -70;
constexpr double kBlockRelativeGateLu = -10;
constexpr double kRangeRelativeGateLu = -20;
constexpr double kRangeLow = 0.10, kRangeHigh = 0.95;

double EnergyOf(double lufs) { return std::pow(10.0, (lufs - kOffset) / 10.0); }

// The mean of the energies at or above `gate`, and how many there are.
double MeanFrom(const double* e, int64_t n, double gate, int64_t* count) {
  double sum = 0;
  int64_t k = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (e[i] >= gate) sum += e[i], ++k;
  }
  *count = k;
  return k > 0 ? sum / static_cast<double>(k) : 0;
}

// The energy at fraction q of the sorted v[0, n), by the nearest rank.
double Percentile(double* v, int64_t n, double q) {
  // n must be at least 1. With n = 10, q = 0.10 picks index 1 and q = 0.95 index 9. The selection
  // below sorts v only in part, and reorders it.
  const int64_t at = static_cast<int64_t>(static_cast<double>(n - 1) * q + 0.5);
  std::nth_element(v, v + at, v + n);
  return v[at];
}

}  // namespace

double LoudnessOf(double energy) {
  if (!(energy > 0)) return -std::numeric_limits<double>::infinity();
  return kOffset + 10.0 * std::log10(energy);
}

double IntegratedLoudness(const double* blocks, int64_t n) {
  int64_t count = 0;
  const double mean = MeanFrom(blocks, n, EnergyOf(kAbsoluteGateLufs), &count);
  if (count == 0) return -std::numeric_limits<double>::infinity();
  const double relative = mean * std::pow(10.0, kBlockRelativeGateLu / 10.0);
  // The maximum keeps the second gate from falling below -70 LUFS. For blocks at -20 and -40 LUFS
  // the mean is about -23, the gate about -33, and only the first block counts.
  const double gated = MeanFrom(blocks, n, std::max(relative, EnergyOf(kAbsoluteGateLufs)), &count);
  return count > 0 ? LoudnessOf(gated) : -std::numeric_limits<double>::infinity();
}

double LoudnessRange(const double* shortTerm, int64_t n, double* scratch) {
  const double absolute = EnergyOf(kAbsoluteGateLufs);
  int64_t count = 0;
  const double mean = MeanFrom(shortTerm, n, absolute, &count);
  if (count == 0) return 0;
  const double gate = std::max(absolute, mean * std::pow(10.0, kRangeRelativeGateLu / 10.0));
  int64_t kept = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (shortTerm[i] >= gate) scratch[kept++] = shortTerm[i];
  }
  if (kept == 0) return 0;
  const double low = Percentile(scratch, kept, kRangeLow);
  // The array can be used as the first call left it, since only its order changed.
  const double high = Percentile(scratch, kept, kRangeHigh);
  return LoudnessOf(high) - LoudnessOf(low);
}

EnergyLog::~EnergyLog() { std::free(data_); }

bool EnergyLog::Push(double energy) {
  if (size_ == capacity_) {
    const int64_t grown = capacity_ < 1024 ? 1024 : capacity_ * 2;
    void* more = std::realloc(data_, static_cast<size_t>(grown) * sizeof(double));
    // A failed realloc leaves the old block valid, so the stored energies and both sizes stay as
    // they were.
    if (more == nullptr) return false;
    data_ = static_cast<double*>(more);
    capacity_ = grown;
  }
  data_[size_++] = energy;
  return true;
}

}  // namespace tamborix::meter
