// Audio as NumPy arrays: frames along the first axis, channels along the
// second, a 1-D array being mono. Taken as C-contiguous float32 (other real
// dtypes and layouts converted by value, not scaled) and checked against the
// channel counts the leveler takes.
#ifndef TAMBORIX_PYTHON_AUDIO_ARRAY_H
#define TAMBORIX_PYTHON_AUDIO_ARRAY_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>

namespace tamborix::python {

// The channel counts of the tech's streams: 1 to 8.
constexpr int kMaxChannels = 8;

using FloatArray = pybind11::array_t<float, pybind11::array::c_style | pybind11::array::forcecast>;

struct AudioArray {
  FloatArray samples;  // (frames, channels) or, for mono, possibly (frames,)
  int64_t frames = 0;
  int channels = 0;

  const float* Data() const { return samples.data(); }
};

// `object` as audio. `what` names it in messages. Throws TypeError for a
// dtype that is not a real number, ValueError for a shape other than 1-D or
// 2-D or a channel count outside 1 to 8.
AudioArray TakeAudio(pybind11::handle object, const char* what);

// A new float32 array shaped as `like`, its frames uninitialised.
FloatArray AudioLike(const AudioArray& like);

}  // namespace tamborix::python

#endif  // TAMBORIX_PYTHON_AUDIO_ARRAY_H
