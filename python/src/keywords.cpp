/*
 * Builds the single table of leveling keywords and checks Python values against it. Whole sets of
 * keywords pass through SettingsFromKeywords and single property writes through KeywordFor and
 * CheckedValue, so both ways apply the same types and ranges. A null value pointer marks an entry
 * as a switch, and that test picks the branch in both places. Functions that take Python values
 * need the GIL held.
 */
#include "python/src/keywords.h"

#include <Python.h>

#include <algorithm>

#include "python/src/array_channels.h"

namespace py = pybind11;

namespace tamborix::python {

namespace {

// "--input-gain" in Python spelling: input_gain.
std::string PythonName(const char* option) {
  std::string name(option);
  // The leading dashes must go before the replacement, which would otherwise turn them into
  // underscores: "--input-gain" would become __input_gain.
  name.erase(0, name.find_first_not_of('-'));
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

std::vector<Keyword> MakeKeywords() {
  std::vector<Keyword> keywords = {{"leveling", kParamLeveling, nullptr},
                                   {"side_pair", kParamSidePair, nullptr}};
  // Each entry keeps a pointer to its element of ValueParameters(), so those elements must outlive
  // this table, which lasts until the program ends.
  for (const ValueParameter& p : ValueParameters()) keywords.push_back({PythonName(p.option), p.id, &p});
  return keywords;
}

std::string RangeText(const ValueParameter& p) {
  return std::to_string(p.lowest) + " to " + std::to_string(p.highest);
}

// A switch takes True/False, NumPy's booleans or a whole number, not any
// object with a truth value (a string "off" would switch it on).
int32_t SwitchValue(const Keyword& keyword, py::handle value) {
  const bool numpyBool = py::hasattr(value, "dtype") &&
                         std::string(py::str(value.attr("dtype").attr("kind"))) == "b";
  if (!PyBool_Check(value.ptr()) && !PyIndex_Check(value.ptr()) && !numpyBool) {
    throw py::type_error(keyword.name + " must be True or False, not " +
                         std::string(py::str(value.get_type().attr("__name__"))));
  }
  // A boolean array of several elements passes the test above but has no single truth value;
  // NumPy's own error is then passed on.
  const int truth = PyObject_IsTrue(value.ptr());
  if (truth < 0) throw py::error_already_set();
  return truth;
}

}  // namespace

const std::vector<Keyword>& Keywords() {
  // Built once, on first use, and not changed afterwards, so references into it stay valid.
  static const std::vector<Keyword> keywords = MakeKeywords();
  return keywords;
}

const Keyword& KeywordFor(uint32_t id) {
  for (const Keyword& k : Keywords()) {
    if (k.id == id) return k;
  }
  throw std::logic_error("no keyword for parameter " + std::to_string(id));
}

int32_t CheckedValue(const Keyword& keyword, py::handle value) {
  if (keyword.value == nullptr) return SwitchValue(keyword, value);
  const ValueParameter& p = *keyword.value;
  const std::string range = RangeText(p);
  // Whole numbers only: ints and NumPy's integers, not floats or bools.
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
    throw py::type_error(keyword.name + " must be a whole number from " + range + ", not " +
                         std::string(py::str(value.get_type().attr("__name__"))));
  }
  // PyNumber_Index returns a new reference, which is why it is stolen, or null when the object's
  // __index__ raises.
  const py::int_ whole = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
  if (!whole) throw py::error_already_set();
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
  // On overflow v is -1, which lies inside a range such as -144 to 30, so the overflow flag has to
  // be tested as well.
  if (overflow != 0 || v < p.lowest || v > p.highest) {
    throw py::value_error(keyword.name + "=" + std::string(py::repr(whole)) +
                          " is out of range: " + range);
  }
  return static_cast<int32_t>(v);
}

LevelSettings SettingsFromKeywords(const py::kwargs& keywords, int channels,
                                   const std::vector<std::string>& extra) {
  LevelSettings settings;
  if (channels > 0) settings.sidePair = DefaultSidePair(channels);
  for (const auto& item : keywords) {
    const std::string name = py::str(item.first);
    const auto known = std::find_if(Keywords().begin(), Keywords().end(),
                                    [&](const Keyword& k) { return k.name == name; });
    if (known == Keywords().end()) {
      // Names in extra are only let through here; reading their values is left to the caller.
      if (std::find(extra.begin(), extra.end(), name) != extra.end()) continue;
      throw py::type_error("unexpected keyword argument '" + name + "'");
    }
    // Only side_pair may be None. It is skipped before CheckedValue, which would refuse it, as it
    // does for the other keywords.
    if (known->id == kParamSidePair && item.second.is_none()) continue;
    const int32_t value = CheckedValue(*known, item.second);
    if (known->value != nullptr) {
      // The parameter itself names the settings field through a member pointer, so this line
      // serves every value keyword.
      settings.*(known->value->field) = value;
    } else if (known->id == kParamLeveling) {
      settings.leveling = value != 0;
    } else {
      settings.sidePair = value != 0;
      // An explicit True or False clears this flag; None or an absent keyword leaves it at its
      // default.
      settings.sidePairAuto = false;
    }
  }
  return settings;
}

}  // namespace tamborix::python
