#include "loudness/meter/meter_thread.h"

#include <algorithm>
#include <utility>

namespace tamborix {

MeterThread::MeterThread(int channels, Consumer consume)
    : channels_(channels), consume_(std::move(consume)), thread_([this] { Run(); }) {}

MeterThread::~MeterThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

// The piece is copied into the next free slot, so the caller may reuse its
// buffer at once; the slots keep their memory from piece to piece.
void MeterThread::Push(const float* interleaved, int64_t frames) {
  if (frames <= 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return pushed_ - done_ < kSlots; });
  Slot& slot = slots_[pushed_ % kSlots];
  lock.unlock();
  // The consumer takes this slot only after pushed_ counts it.
  slot.samples.assign(interleaved, interleaved + frames * channels_);
  slot.frames = frames;
  lock.lock();
  ++pushed_;
  lock.unlock();
  changed_.notify_all();
}

void MeterThread::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return done_ == pushed_; });
}

void MeterThread::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || taken_ < pushed_; });
    if (taken_ == pushed_) return;  // stopped, and nothing left
    Slot& slot = slots_[taken_++ % kSlots];
    lock.unlock();
    consume_(slot.samples.data(), slot.frames);
    lock.lock();
    ++done_;
    changed_.notify_all();
  }
}

}  // namespace tamborix
