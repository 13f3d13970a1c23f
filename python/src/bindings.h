// The parts of the extension module, each defined on the module by its own
// file: the Leveler class, the functions on arrays, the functions on files.
#ifndef TAMBORIX_PYTHON_BINDINGS_H
#define TAMBORIX_PYTHON_BINDINGS_H

#include <pybind11/pybind11.h>

#include <cstdint>

#include "loudness/meter/loudness_meter.h"

namespace tamborix::python {

void DefineLeveler(pybind11::module_& m);       // leveler_binding.cpp
void DefineArrayFunctions(pybind11::module_& m);  // array_binding.cpp: level, measure
void DefineFileFunctions(pybind11::module_& m);   // file_binding.cpp: level_file, batches

// A sample rate as the tech takes it: any positive 32-bit value (snapped to
// the tech's tables, not refused). Throws ValueError. (leveler_binding.cpp)
uint32_t CheckedRate(int64_t rate);
// A measurement as the tool's JSON report names its figures (array_binding.cpp).
pybind11::dict LoudnessDict(const Loudness& l);

}  // namespace tamborix::python

#endif  // TAMBORIX_PYTHON_BINDINGS_H
