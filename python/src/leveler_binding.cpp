// tamborix.Leveler: one tech object streamed from Python, its parameters as
// properties.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "python/src/audio_array.h"
#include "python/src/bindings.h"
#include "python/src/docstrings.h"
#include "python/src/keywords.h"
#include "python/src/stream_leveler.h"

namespace py = pybind11;

namespace tamborix::python {

uint32_t CheckedRate(int64_t rate) {
  if (rate < 1 || rate > std::numeric_limits<uint32_t>::max()) {
    throw py::value_error("rate must be a positive number of Hz, not " + std::to_string(rate));
  }
  return static_cast<uint32_t>(rate);
}

namespace {

// The Python object: a StreamLeveler that one thread at a time may
// process, reset or close. The flags are read and written with the GIL
// held, so they need no lock of their own.
class Leveler {
 public:
  Leveler(int64_t rate, int channels, const py::kwargs& keywords) {
    if (channels < 1 || channels > kMaxChannels) {
      throw py::value_error("channels must be 1 to " + std::to_string(kMaxChannels) + ", not " +
                            std::to_string(channels));
    }
    const LevelSettings settings = SettingsFromKeywords(keywords, channels);
    leveler_ = std::make_unique<StreamLeveler>(CheckedRate(rate), channels, settings);
  }

  StreamLeveler& Open() const {
    if (!leveler_) throw py::value_error("the Leveler is closed");
    return *leveler_;
  }

  py::array Process(py::handle block) {
    // Marked in use first: taking the block may run Python code (an
    // object's __array__), and another thread with it.
    Exclusive use(*this);
    StreamLeveler& leveler = Open();
    const AudioArray audio = TakeAudio(block, "block");
    if (audio.channels != leveler.Channels()) {
      throw py::value_error("block has " + std::to_string(audio.channels) +
                            " channels; this Leveler takes " + std::to_string(leveler.Channels()));
    }
    FloatArray out = AudioLike(audio);
    float* const output = out.mutable_data();
    py::gil_scoped_release unlocked;
    leveler.Process(audio.Data(), audio.frames, output);
    return std::move(out);
  }

  void Reset() {
    Exclusive use(*this);
    Open().Reset();
  }

  void Close() {
    if (busy_) throw py::value_error("the Leveler is in use by another call (one thread at a time)");
    leveler_.reset();
  }

  bool Closed() const { return !leveler_; }

 private:
  // Marks the object as in use for a scope; a second thread is refused.
  class Exclusive {
   public:
    explicit Exclusive(Leveler& l) : l_(l) {
      if (l_.busy_) throw py::value_error("the Leveler is in use by another call (one thread at a time)");
      l_.busy_ = true;
    }
    // Runs with the GIL held again: a release in the scope ends first.
    ~Exclusive() { l_.busy_ = false; }

   private:
    Leveler& l_;
  };

  std::unique_ptr<StreamLeveler> leveler_;
  bool busy_ = false;
};

}  // namespace

const char* ParameterDoc(const Keyword& k) {
  // Kept for the life of the module: pybind11 holds the pointer.
  static std::deque<std::string> texts;
  if (k.value == nullptr) {
    texts.push_back(k.id == kParamLeveling
                        ? "Leveling on (True) or off (False: the signal delayed, times the bypass gain)."
                        : "The side pair (channels 7 and 8) leveled (True) or silent (False).");
  } else {
    const ValueParameter& p = *k.value;
    texts.push_back(std::string(p.help) + ", a whole number from " + std::to_string(p.lowest) +
                    " to " + std::to_string(p.highest) + ".");
  }
  return texts.back().c_str();
}

void DefineLeveler(py::module_& m) {
  py::class_<Leveler> c(m, "Leveler", kLevelerDoc);
  c.def(py::init([](int64_t rate, int channels, const py::kwargs& keywords) {
          return std::make_unique<Leveler>(rate, channels, keywords);
        }),
        py::arg("rate"), py::arg("channels"))
      .def("process", &Leveler::Process, py::arg("block"), kProcessDoc)
      .def("reset", &Leveler::Reset, kResetDoc)
      .def("close", &Leveler::Close, kCloseDoc)
      .def("__enter__", [](Leveler& l) -> Leveler& { l.Open(); return l; },
           py::return_value_policy::reference_internal)
      .def("__exit__", [](Leveler& l, py::args) { l.Close(); })
      .def_property_readonly("closed", &Leveler::Closed, "True once close() has run.")
      .def_property_readonly("rate", [](const Leveler& l) { return l.Open().Rate(); },
                             "The sample rate given, in Hz (the tech snaps it to its tables).")
      .def_property_readonly("channels", [](const Leveler& l) { return l.Open().Channels(); },
                             "The channel count given.")
      .def_property_readonly("latency", [](const Leveler& l) { return l.Open().Latency(); },
                             kLatencyDoc);
  for (const Keyword& k : Keywords()) {
    const uint32_t id = k.id;
    const bool isSwitch = k.value == nullptr;
    c.def_property(
        k.name.c_str(),
        [id, isSwitch](const Leveler& l) -> py::object {
          const int32_t v = l.Open().Get(id);
          if (isSwitch) return py::bool_(v != 0);
          return py::int_(v);
        },
        [id](Leveler& l, py::handle value) {
          StreamLeveler& leveler = l.Open();
          leveler.Set(id, CheckedValue(KeywordFor(id), value));
        },
        ParameterDoc(k));
  }
}

}  // namespace tamborix::python
