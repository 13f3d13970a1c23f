// tamborix._tamborix: the extension module behind the tamborix package.
// Leveler streams one tech object; level, measure and level_file run the
// file tool's own code on arrays and files. The GIL is released while
// samples are processed.
#include <pybind11/pybind11.h>

#include <exception>

#include "python/src/bindings.h"
#include "python/src/docstrings.h"
#include "python/src/keywords.h"
#include "tools/errors.h"

namespace py = pybind11;

PYBIND11_MODULE(_tamborix, m) {
  using namespace tamborix::python;
  m.doc() = kModuleDoc;
  // The tool's two kinds of failure: what the call asks for (a bad value,
  // a format the tool does not write) and what the run meets (a file that
  // cannot be read or written).
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const tamborix::UsageError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const tamborix::RunError& e) {
      PyErr_SetString(PyExc_RuntimeError, e.what());
    }
  });
  DefineLeveler(m);
  DefineArrayFunctions(m);
  DefineFileFunctions(m);
  py::list names;
  for (const Keyword& k : Keywords()) names.append(k.name);
  m.attr("PARAMETERS") = py::tuple(names);
}
