// A worker thread fed through a bounded queue of copied pieces of
// interleaved frames: Push blocks while the queue is full, Drain waits until
// every piece pushed has been handed on. One producer, one consumer.
#ifndef TAMBORIX_LOUDNESS_METER_METER_THREAD_H
#define TAMBORIX_LOUDNESS_METER_METER_THREAD_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tamborix {

class MeterThread {
 public:
  using Consumer = std::function<void(const float* interleaved, int64_t frames)>;
  MeterThread(int channels, Consumer consume);
  ~MeterThread();
  MeterThread(const MeterThread&) = delete;
  MeterThread& operator=(const MeterThread&) = delete;

  void Push(const float* interleaved, int64_t frames);
  void Drain();

 private:
  static constexpr int kSlots = 4;
  struct Slot {
    std::vector<float> samples;
    int64_t frames = 0;
  };
  void Run();

  int channels_;
  Consumer consume_;
  Slot slots_[kSlots];
  int64_t pushed_ = 0, taken_ = 0, done_ = 0;  // counts of pieces
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

}  // namespace tamborix

#endif  // TAMBORIX_LOUDNESS_METER_METER_THREAD_H
