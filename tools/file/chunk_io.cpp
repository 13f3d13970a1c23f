#include "tools/file/chunk_io.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "tools/errors.h"

namespace tamborix {

namespace {

// Chunks in flight between a file thread and the leveling.
constexpr int kRingBuffers = 3;

}  // namespace

// Chunks handed in order from one thread to another through a fixed set of
// buffers, without a copy of the samples.
class ChunkRing {
 public:
  // What a filled buffer holds: `frames` frames from frame `offset` of it.
  struct Span {
    int64_t offset = 0;
    int64_t frames = 0;
  };

  ChunkRing(size_t samples)
      : buffers_(kRingBuffers, std::vector<float>(samples)), spans_(kRingBuffers) {}

  // The producer's side. Fill() waits for a free buffer and returns it, or
  // nullptr once the ring is stopped; it rethrows the consumer's failure.
  // Filled() hands the buffer over; Finish() says no more will come.
  float* Fill() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || filled_ - taken_ < buffers_.size(); });
    if (failure_) std::rethrow_exception(failure_);
    if (stopped_) return nullptr;
    return buffers_[filled_ % buffers_.size()].data();
  }
  void Filled(Span span) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      spans_[filled_ % buffers_.size()] = span;
      ++filled_;
    }
    changed_.notify_all();
  }
  void Finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
  }

  // The consumer's side. Take() waits for the next filled buffer; false
  // when the producer finished and every buffer was taken, or the ring is
  // stopped; it rethrows the producer's failure. Taken() gives the buffer
  // back.
  bool Take(float** data, Span* span) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || finished_ || filled_ > taken_; });
    if (failure_) std::rethrow_exception(failure_);
    if (stopped_ || filled_ == taken_) return false;
    *data = buffers_[taken_ % buffers_.size()].data();
    *span = spans_[taken_ % buffers_.size()];
    return true;
  }
  void Taken() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++taken_;
    }
    changed_.notify_all();
  }

  // Stops both sides, with the failure of one of them or with none when
  // the run is abandoned. The first stop counts.
  void Stop(std::exception_ptr failure) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_) return;
      stopped_ = true;
      failure_ = std::move(failure);
    }
    changed_.notify_all();
  }
  std::exception_ptr Failure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
  }

 private:
  std::vector<std::vector<float>> buffers_;
  std::vector<Span> spans_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t filled_ = 0;  // buffers handed over so far
  uint64_t taken_ = 0;   // buffers given back so far
  bool finished_ = false;
  bool stopped_ = false;
  std::exception_ptr failure_;
};

// A thread running `work` for a ring; a failure of `work` stops the ring
// with it. Destruction stops the ring (without a failure, if the thread
// still runs) and joins the thread.
class RingThread {
 public:
  RingThread(ChunkRing& ring, std::function<void()> work)
      : ring_(ring), thread_([this, work = std::move(work)] {
          try {
            work();
          } catch (...) {
            ring_.Stop(std::current_exception());
          }
        }) {}
  ~RingThread() {
    if (thread_.joinable()) {
      ring_.Stop(nullptr);
      thread_.join();
    }
  }
  // Waits for the thread to end; rethrows its failure.
  void Join() {
    thread_.join();
    if (std::exception_ptr failure = ring_.Failure()) std::rethrow_exception(failure);
  }

 private:
  ChunkRing& ring_;
  std::thread thread_;
};

bool HasSpareCore() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
  return CPU_COUNT(&set) > 1;
}

// ----------------------------------------------------------------- reading

ChunkReader::ChunkReader(SoundFileReader& reader, int64_t chunkFrames, bool threaded)
    : reader_(reader), chunkFrames_(chunkFrames) {
  const size_t samples = static_cast<size_t>(chunkFrames) * reader.Channels();
  if (!threaded) {
    buffer_.resize(samples);
    return;
  }
  ring_ = std::make_unique<ChunkRing>(samples);
  thread_ = std::make_unique<RingThread>(*ring_, [this] {
    for (;;) {
      float* chunk = ring_->Fill();
      if (chunk == nullptr) return;
      const int64_t got = reader_.Read(chunk, chunkFrames_);
      ring_->Filled({0, got});
      if (got < chunkFrames_) break;
    }
    ring_->Finish();
  });
}

ChunkReader::~ChunkReader() = default;

int64_t ChunkReader::Next(const float** data) {
  if (!ring_) {
    *data = buffer_.data();
    return reader_.Read(buffer_.data(), chunkFrames_);
  }
  if (holding_) ring_->Taken();
  holding_ = false;
  float* chunk = nullptr;
  ChunkRing::Span span;
  if (!ring_->Take(&chunk, &span)) {
    *data = nullptr;
    return 0;
  }
  holding_ = true;
  *data = chunk;
  return span.frames;
}

// ----------------------------------------------------------------- writing

ChunkWriter::ChunkWriter(SoundFileWriter& writer, int channels, int64_t chunkFrames,
                         int64_t pieceFrames, bool threaded)
    : writer_(writer), channels_(channels), pieceFrames_(pieceFrames) {
  const size_t samples = static_cast<size_t>(chunkFrames) * channels;
  if (!threaded) {
    buffer_.resize(samples);
    return;
  }
  ring_ = std::make_unique<ChunkRing>(samples);
  thread_ = std::make_unique<RingThread>(*ring_, [this] {
    float* chunk = nullptr;
    ChunkRing::Span span;
    while (ring_->Take(&chunk, &span)) {
      WriteNow(chunk, span.offset, span.frames);
      ring_->Taken();
    }
  });
}

ChunkWriter::~ChunkWriter() = default;

float* ChunkWriter::Buffer() {
  if (!ring_) return buffer_.data();
  float* chunk = ring_->Fill();
  if (chunk == nullptr) throw RunError("the file writer stopped");
  return chunk;
}

void ChunkWriter::Write(int64_t offset, int64_t frames) {
  if (!ring_) {
    WriteNow(buffer_.data(), offset, frames);
  } else {
    ring_->Filled({offset, frames});
  }
}

void ChunkWriter::Finish() {
  if (!ring_) return;
  ring_->Finish();
  thread_->Join();
}

void ChunkWriter::WriteNow(const float* chunk, int64_t offset, int64_t frames) {
  const int64_t end = offset + frames;
  for (int64_t at = offset; at < end;) {
    const int64_t next = pieceFrames_ > 0 ? std::min(end, (at / pieceFrames_ + 1) * pieceFrames_) : end;
    writer_.Write(chunk + at * channels_, next - at);
    at = next;
  }
}

}  // namespace tamborix
