// The quantizer's loops for AVX2: this file alone is built with
// -mavx2 -mno-fma (tools/CMakeLists.txt).
#include "tools/file/quantizer_loops.h"

namespace tamborix {

extern const QuantizerKernels kQuantizerKernelsAvx2;
const QuantizerKernels kQuantizerKernelsAvx2 = kThisFilesLoops;

}  // namespace tamborix
