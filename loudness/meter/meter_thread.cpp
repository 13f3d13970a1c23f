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

// The piece is copied into the slot being filled, so the caller may reuse
// its buffer at once; the slots keep their memory from piece to piece.
// The next free slot (waiting while every slot is taken); the consumer
// takes it only after pushed_ counts it.
MeterThread::Slot& MeterThread::NextSlot() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return pushed_ - done_ < kSlots; });
  Slot& slot = slots_[pushed_ % kSlots];
  slot.frames = 0;
  slot.lent = nullptr;
  return slot;
}

void MeterThread::Push(const float* interleaved, int64_t frames) {
  while (frames > 0) {
    if (filling_ == nullptr) {
      filling_ = &NextSlot();
      filling_->samples.resize(static_cast<size_t>(kSlotFrames * channels_));
    }
    const int64_t take = std::min(frames, kSlotFrames - filling_->frames);
    std::copy(interleaved, interleaved + take * channels_,
              filling_->samples.begin() + filling_->frames * channels_);
    filling_->frames += take;
    interleaved += take * channels_;
    frames -= take;
    if (filling_->frames == kSlotFrames) Publish();
  }
}

void MeterThread::Lend(const float* interleaved, int64_t frames) {
  if (frames <= 0) return;
  if (filling_ != nullptr && filling_->frames > 0) Publish();  // the order kept
  filling_ = &NextSlot();
  filling_->lent = interleaved;
  filling_->frames = frames;
  Publish();
}

void MeterThread::Publish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++pushed_;
  }
  filling_ = nullptr;
  changed_.notify_all();
}

void MeterThread::Drain() {
  if (filling_ != nullptr && filling_->frames > 0) Publish();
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
    consume_(slot.lent != nullptr ? slot.lent : slot.samples.data(), slot.frames);
    lock.lock();
    ++done_;
    changed_.notify_all();
  }
}

}  // namespace tamborix
