// A worker thread fed through a bounded queue of copied pieces of
// interleaved frames: Push copies into the slot being filled and hands it on
// once it holds kSlotFrames (blocking while every slot is taken), so that the
// threads meet once per slot and not once per piece; Drain hands on the
// slot being filled and waits until every slot has been consumed. One
// producer, one consumer.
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
  // Queues the piece itself, not a copy: it must stay unchanged until the
  // next Drain returns.
  void Lend(const float* interleaved, int64_t frames);
  void Drain();

 private:
  static constexpr int kSlots = 4;
  static constexpr int64_t kSlotFrames = 65536;
  struct Slot {
    std::vector<float> samples;
    const float* lent = nullptr;  // the caller's frames, or null for samples
    int64_t frames = 0;
  };
  Slot& NextSlot();
  void Run();
  void Publish();

  int channels_;
  Consumer consume_;
  Slot slots_[kSlots];
  int64_t pushed_ = 0, taken_ = 0, done_ = 0;  // counts of slots
  Slot* filling_ = nullptr;                    // the producer's, not yet pushed
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

}  // namespace tamborix

#endif  // TAMBORIX_LOUDNESS_METER_METER_THREAD_H
