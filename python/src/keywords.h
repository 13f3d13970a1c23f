// The leveling parameters as Python keywords: the tool's value parameters
// (tools/options.h) under their option names in Python spelling
// ("--input-gain" is input_gain), and the two switches, leveling and
// side_pair. Values are checked against the tool's ranges.
#ifndef TAMBORIX_PYTHON_KEYWORDS_H
#define TAMBORIX_PYTHON_KEYWORDS_H

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DLL_TAMBORIX/tech_host_facts.h"
#include "tools/settings.h"

namespace tamborix::python {

// One keyword of a leveler: its name, the host parameter it sets and, for a
// value, the tool's range (null for a switch).
struct Keyword {
  std::string name;
  uint32_t id;
  const ValueParameter* value;
};
const std::vector<Keyword>& Keywords();

// The keyword of a host parameter id.
const Keyword& KeywordFor(uint32_t id);

// A Python value for a keyword as the host's int32: a switch from any
// truth value, a value from a whole number within its range. Throws
// pybind11::value_error naming the range, or pybind11::type_error.
int32_t CheckedValue(const Keyword& keyword, pybind11::handle value);

// The settings the keywords give, starting from the tool's defaults.
// side_pair=None (or absent) leaves the side pair to the tool: for an array
// of `channels` it is decided here as the tool decides it; with `channels`
// 0 (a file, not yet read) the tool decides when it reads the file.
// Keywords outside `extra` that are not parameters raise TypeError.
LevelSettings SettingsFromKeywords(const pybind11::kwargs& keywords, int channels,
                                   const std::vector<std::string>& extra = {});

}  // namespace tamborix::python

#endif  // TAMBORIX_PYTHON_KEYWORDS_H
