#include "python/src/audio_array.h"

#include <string>

namespace py = pybind11;

namespace tamborix::python {

AudioArray TakeAudio(py::handle object, const char* what) {
  // An array as it is; anything else through numpy.asarray, so that an
  // object's own conversion error reaches the caller as it is.
  const py::array array = py::isinstance<py::array>(object)
                              ? py::reinterpret_borrow<py::array>(object)
                              : py::array(py::module_::import("numpy").attr("asarray")(object));
  const char kind = array.dtype().kind();
  if (kind != 'f' && kind != 'i' && kind != 'u') {
    throw py::type_error(std::string(what) + " must hold real numbers (float32 best), not " +
                         std::string(py::str(array.dtype())));
  }
  if (array.ndim() != 1 && array.ndim() != 2) {
    throw py::value_error(std::string(what) + " must be 1-D (mono) or 2-D (frames, channels), not " +
                          std::to_string(array.ndim()) + "-D");
  }
  AudioArray audio;
  audio.frames = array.shape(0);
  audio.channels = array.ndim() == 1 ? 1 : static_cast<int>(array.shape(1));
  if (array.ndim() == 2 && (array.shape(1) < 1 || array.shape(1) > kMaxChannels)) {
    throw py::value_error(std::string(what) + " has " + std::to_string(array.shape(1)) +
                          " channels (shape (frames, channels)); the leveler takes 1 to " +
                          std::to_string(kMaxChannels));
  }
  // The conversion itself, not ensure(): ensure() clears the error of a
  // failed conversion (numpy's MemoryError for an array too big to copy).
  audio.samples = FloatArray(py::reinterpret_borrow<py::object>(array));
  return audio;
}

FloatArray AudioLike(const AudioArray& like) {
  // The rank is taken from the samples, not the channel count: shapes (480,) and (480, 1) both
  // count as one channel, and each must get its own shape back.
  if (like.samples.ndim() == 1) return FloatArray({like.frames});
  return FloatArray({like.frames, static_cast<int64_t>(like.channels)});
}

}  // namespace tamborix::python
