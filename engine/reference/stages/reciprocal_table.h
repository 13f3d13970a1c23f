// 1/n as single-precision floats for n = 1 to 504. The engine multiplies by
// an entry wherever it divides by a count. There is no entry 0: slot 0 of the
// array exists only so that entry n sits at index n, and Reciprocal() refuses
// to read it.
#ifndef TAMBORIX_ENGINE_REFERENCE_STAGES_RECIPROCAL_TABLE_H
#define TAMBORIX_ENGINE_REFERENCE_STAGES_RECIPROCAL_TABLE_H

#include <cassert>

namespace oracle {

constexpr int kReciprocalEntries = 504;

struct ReciprocalTableData {
  float slot[kReciprocalEntries + 1];
};

constexpr ReciprocalTableData MakeReciprocalTable() {
  ReciprocalTableData t{};
  for (int n = 1; n <= kReciprocalEntries; ++n) {
    t.slot[n] = 1.0f / static_cast<float>(n);  // correctly rounded quotient
  }
  return t;
}

inline constexpr ReciprocalTableData ReciprocalTable = MakeReciprocalTable();

// Entry n of the table, n in 1..504.
inline float Reciprocal(int n) {
  assert(n >= 1 && n <= kReciprocalEntries);
  return ReciprocalTable.slot[n];
}

}  // namespace oracle

#endif  // TAMBORIX_ENGINE_REFERENCE_STAGES_RECIPROCAL_TABLE_H
