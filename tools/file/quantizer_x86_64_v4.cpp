// The quantizer's loops for AVX-512 (x86-64-v4): this file alone is built with
// -march=x86-64-v4 (tools/CMakeLists.txt).
#include "tools/file/quantizer_loops.h"

namespace tamborix {

extern const QuantizerKernels kQuantizerKernelsX86V4;
const QuantizerKernels kQuantizerKernelsX86V4 = kThisFilesLoops;

}  // namespace tamborix
