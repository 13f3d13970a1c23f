// The sample FIFO: its regions, the wrap flag that tells full from empty,
// split transfers, a FIFO without a buffer, recreation, and one writer and
// one reader on two threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "DLL_TAMBORIX/sample_fifo.h"

namespace {

struct FifoDeleter {
  void operator()(SampleFifo* fifo) const { DestroyFifo(fifo); }
};
using FifoPtr = std::unique_ptr<SampleFifo, FifoDeleter>;

uint32_t Readable(const SampleFifo& f) { return ReadableRegions(f).total; }
uint32_t Writable(const SampleFifo& f) { return WritableRegions(f).total; }

std::vector<float> Ramp(size_t count, float first) {
  std::vector<float> v(count);
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(SampleFifo, NewFifoIsEmptyAndZeroFilledWithOneWritableRegion) {
  FifoPtr f(CreateFifo(4096));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->capacity, 4096u);
  ASSERT_NE(f->bufferStart, nullptr);
  EXPECT_EQ(f->bufferEnd - f->bufferStart, 4096);
  EXPECT_FALSE(f->wrapped);

  const FifoRegions r = ReadableRegions(*f);
  EXPECT_EQ(r.total, 0u);
  EXPECT_EQ(r.second, nullptr);

  const FifoRegions w = WritableRegions(*f);
  EXPECT_EQ(w.first, f->bufferStart);
  EXPECT_EQ(w.firstLength, 4096u);
  EXPECT_EQ(w.secondLength, 0u);
  EXPECT_EQ(w.total, 4096u);

  for (const uint8_t* p = f->bufferStart; p != f->bufferEnd; ++p) ASSERT_EQ(*p, 0u);
}

TEST(SampleFifo, FullAndEmptyAreToldApartByTheWrapFlag) {
  FifoPtr f(CreateFifo(4096));
  const std::vector<float> data = Ramp(1024, 1.0f);

  // Exactly the capacity: the write position comes round to the read
  // position, and the flag says full.
  EXPECT_EQ(WriteFloats(*f, data.data(), 1024), 1024u);
  EXPECT_EQ(f->writePos, f->readPos);
  EXPECT_TRUE(f->wrapped);
  EXPECT_EQ(Readable(*f), 4096u);
  EXPECT_EQ(Writable(*f), 0u);
  EXPECT_EQ(WriteFloats(*f, data.data(), 1), 0u);
  EXPECT_EQ(Readable(*f), 4096u);

  // Everything back out: the read position wraps, the flag says empty.
  std::vector<float> back(1024, -1.0f);
  EXPECT_EQ(ReadFloats(*f, back.data(), 1024), 1024u);
  EXPECT_EQ(back, data);
  EXPECT_FALSE(f->wrapped);
  EXPECT_EQ(f->readPos, f->writePos);
  EXPECT_EQ(Readable(*f), 0u);
  EXPECT_EQ(Writable(*f), 4096u);
  EXPECT_EQ(ReadFloats(*f, back.data(), 1), 0u);
}

TEST(SampleFifo, WriteAcrossTheEndIsSplitAndReadsBackInOrder) {
  FifoPtr f(CreateFifo(4096));
  std::vector<float> scratch = Ramp(600, 0.0f);
  ASSERT_EQ(WriteFloats(*f, scratch.data(), 600), 600u);
  ASSERT_EQ(ReadFloats(*f, scratch.data(), 600), 600u);

  // Both positions at byte 2400: the free space is the 1696 bytes to the end
  // and the 2400 bytes before.
  const FifoRegions w = WritableRegions(*f);
  EXPECT_EQ(w.first, f->bufferStart + 2400);
  EXPECT_EQ(w.firstLength, 1696u);
  EXPECT_EQ(w.second, f->bufferStart);
  EXPECT_EQ(w.secondLength, 2400u);

  // 700 floats: 424 to the end, 276 from the start.
  const std::vector<float> data = Ramp(700, 1000.0f);
  EXPECT_EQ(WriteFloats(*f, data.data(), 700), 700u);
  EXPECT_TRUE(f->wrapped);
  EXPECT_EQ(f->writePos, f->bufferStart + 276 * 4);
  float atStart = 0.0f;
  std::memcpy(&atStart, f->bufferStart, sizeof atStart);
  EXPECT_EQ(atStart, 1424.0f);

  const FifoRegions r = ReadableRegions(*f);
  EXPECT_EQ(r.first, f->bufferStart + 2400);
  EXPECT_EQ(r.firstLength, 1696u);
  EXPECT_EQ(r.second, f->bufferStart);
  EXPECT_EQ(r.secondLength, 276u * 4);

  std::vector<float> back(700);
  EXPECT_EQ(ReadFloats(*f, back.data(), 700), 700u);
  EXPECT_EQ(back, data);
  EXPECT_FALSE(f->wrapped);
  EXPECT_EQ(Readable(*f), 0u);
}

TEST(SampleFifo, ATransferMovesWhatFitsAndACountOfZeroMovesNothing) {
  FifoPtr f(CreateFifo(4096));
  const std::vector<float> data = Ramp(1000, 0.0f);
  ASSERT_EQ(WriteFloats(*f, data.data(), 424), 424u);

  // Room for 600 floats.
  EXPECT_EQ(WriteFloats(*f, data.data(), 1000), 600u);
  EXPECT_EQ(Readable(*f), 4096u);

  const uint8_t* before = f->readPos;
  float untouched = -1.0f;
  EXPECT_EQ(ReadFloats(*f, &untouched, 0), 0u);
  EXPECT_EQ(f->readPos, before);
  EXPECT_EQ(untouched, -1.0f);
  EXPECT_EQ(Readable(*f), 4096u);

  // More than the content: the content.
  std::vector<float> back(2000);
  EXPECT_EQ(ReadFloats(*f, back.data(), 2000), 1024u);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 424, back.begin()));
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 600, back.begin() + 424));
}

// Random transfers: the counts always add up to the capacity, and the stream
// comes out as it went in.
TEST(SampleFifo, ReadablePlusWritableIsAlwaysTheCapacity) {
  FifoPtr f(CreateFifo(1000 * 4));
  std::mt19937 random(7);
  std::uniform_int_distribution<uint32_t> size(0, 1300);
  float nextIn = 0.0f;
  float nextOut = 0.0f;
  std::vector<float> buffer(1300);
  for (int step = 0; step < 4000; ++step) {
    const uint32_t n = size(random);
    if (random() & 1) {
      for (uint32_t i = 0; i < n; ++i) buffer[i] = nextIn + static_cast<float>(i);
      const uint32_t room = Writable(*f) / 4;
      const uint32_t moved = WriteFloats(*f, buffer.data(), n);
      ASSERT_EQ(moved, std::min(n, room));
      nextIn += static_cast<float>(moved);
    } else {
      const uint32_t held = Readable(*f) / 4;
      const uint32_t moved = ReadFloats(*f, buffer.data(), n);
      ASSERT_EQ(moved, std::min(n, held));
      for (uint32_t i = 0; i < moved; ++i) ASSERT_EQ(buffer[i], nextOut + static_cast<float>(i));
      nextOut += static_cast<float>(moved);
    }
    ASSERT_EQ(Readable(*f) + Writable(*f), f->capacity);
    ASSERT_EQ(Readable(*f), static_cast<uint32_t>(nextIn - nextOut) * 4);
  }
}

TEST(SampleFifo, WithoutABufferMovesNothing) {
  FifoPtr f(CreateFifo(0));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->capacity, 0u);
  EXPECT_EQ(f->bufferStart, nullptr);
  EXPECT_EQ(f->readPos, nullptr);
  EXPECT_EQ(f->writePos, nullptr);
  EXPECT_EQ(Readable(*f), 0u);
  EXPECT_EQ(Writable(*f), 0u);
  float x[4] = {1, 2, 3, 4};
  EXPECT_EQ(WriteFloats(*f, x, 4), 0u);
  EXPECT_EQ(ReadFloats(*f, x, 4), 0u);
  AdvanceWrite(*f, 8);
  AdvanceRead(*f, 8);
  EXPECT_EQ(f->readPos, nullptr);
  EXPECT_EQ(f->writePos, nullptr);
  EXPECT_FALSE(f->wrapped);
}

TEST(SampleFifo, RecreateReplacesTheFifoWithRoomForTwoBlocks) {
  SampleFifo* fifo = nullptr;
  ASSERT_TRUE(RecreateFifo(fifo, 512));
  ASSERT_NE(fifo, nullptr);
  EXPECT_EQ(fifo->capacity, 8u * 512);
  const std::vector<float> data = Ramp(300, 1.0f);
  ASSERT_EQ(WriteFloats(*fifo, data.data(), 300), 300u);

  // The old content goes with the old FIFO.
  ASSERT_TRUE(RecreateFifo(fifo, 256));
  EXPECT_EQ(fifo->capacity, 8u * 256);
  EXPECT_EQ(Readable(*fifo), 0u);
  EXPECT_EQ(Writable(*fifo), 8u * 256);

  // 8 x 2^29 bytes does not fit in 32 bits: a FIFO without a buffer.
  ASSERT_TRUE(RecreateFifo(fifo, 0x20000000u));
  EXPECT_EQ(fifo->capacity, 0u);
  EXPECT_EQ(Writable(*fifo), 0u);
  DestroyFifo(fifo);
}

// One writer thread, one reader thread, a small FIFO that wraps thousands of
// times, transfers of random sizes on both sides: every float arrives, once,
// in order. Floats hold integers exactly up to 2^24.
TEST(SampleFifo, OneWriterAndOneReaderLoseNothing) {
  constexpr uint32_t kTotal = 6000000;
  FifoPtr f(CreateFifo(1024 * 4));

  std::thread writer([&] {
    std::mt19937 random(11);
    std::uniform_int_distribution<uint32_t> size(1, 700);
    std::vector<float> chunk(700);
    uint32_t sent = 0;
    while (sent < kTotal) {
      const uint32_t n = std::min(size(random), kTotal - sent);
      for (uint32_t i = 0; i < n; ++i) chunk[i] = static_cast<float>(sent + i);
      uint32_t done = 0;
      while (done < n) {
        const uint32_t moved = WriteFloats(*f, chunk.data() + done, n - done);
        if (moved == 0) std::this_thread::yield();
        done += moved;
      }
      sent += n;
    }
  });

  std::mt19937 random(13);
  std::uniform_int_distribution<uint32_t> size(1, 900);
  std::vector<float> chunk(900);
  uint32_t received = 0;
  uint32_t wrong = 0;
  while (received < kTotal) {
    const uint32_t moved = ReadFloats(*f, chunk.data(), size(random));
    if (moved == 0) std::this_thread::yield();
    for (uint32_t i = 0; i < moved; ++i) {
      if (chunk[i] != static_cast<float>(received + i)) ++wrong;
    }
    received += moved;
  }
  writer.join();

  EXPECT_EQ(received, kTotal);
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(Readable(*f), 0u);
}

}  // namespace
