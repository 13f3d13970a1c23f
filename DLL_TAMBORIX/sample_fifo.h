// SampleFifo: the ring buffer between the host's buffer sizes and the engine's
// fixed block of 256 frames. A byte ring with its own lock, moved through in
// whole 32-bit floats. Empty and full are told apart by a wrap flag, so a full
// FIFO holds exactly `capacity` bytes.
//
// Threads: one writer and one reader may work on one FIFO at the same time.
// The lock guards the positions and the wrap flag; it is held only for the
// region queries and the position advances, never during a copy. A region
// that a query returned cannot shrink until its own side advances, because
// the other side can only enlarge it.
#ifndef TAMBORIX_DLL_SAMPLE_FIFO_H
#define TAMBORIX_DLL_SAMPLE_FIFO_H

#include <cstdint>

#include "DLL_TAMBORIX/platform_lock.h"

struct SampleFifo {
  mutable PlatformLock lock;       // guards readPos, writePos and wrapped
  bool wrapped = false;            // the writer is one lap ahead of the reader
  uint8_t* readPos = nullptr;      // next byte to read
  uint8_t* writePos = nullptr;     // next byte to write
  uint32_t capacity = 0;           // buffer size in bytes; 0 without a buffer
  uint8_t* bufferStart = nullptr;  // first byte of the owned buffer, or null
  uint8_t* bufferEnd = nullptr;    // one past the last byte
};

// Up to two contiguous regions of a FIFO, in stream order, and their total.
// An absent region is (null, 0).
struct FifoRegions {
  uint8_t* first = nullptr;
  uint32_t firstLength = 0;
  uint8_t* second = nullptr;
  uint32_t secondLength = 0;
  uint32_t total = 0;
};

// A new, empty FIFO with a zero-filled buffer of `bytes` bytes; null when the
// FIFO itself cannot be obtained. When the buffer cannot be obtained (or
// `bytes` is 0) the FIFO exists without one: capacity 0, null positions, and
// it moves nothing.
SampleFifo* CreateFifo(uint32_t bytes);

// Releases the buffer and the FIFO. Null is ignored.
void DestroyFifo(SampleFifo* fifo);

// Destroys the FIFO that `fifo` holds, if any, and puts a new one of
// 8 x `samples` bytes there: room for two blocks of that many floats. Returns
// whether a FIFO now exists. A size beyond 32 bits gives a FIFO without a
// buffer.
bool RecreateFifo(SampleFifo*& fifo, uint32_t samples);

// The filled bytes, from readPos on.
FifoRegions ReadableRegions(const SampleFifo& fifo);
// The free bytes, from writePos on.
FifoRegions WritableRegions(const SampleFifo& fifo);

// Move a position on by `bytes`, wrapping at the end of the buffer and
// toggling the wrap flag when it does. Callers never advance by more than the
// matching query returned. A FIFO without a buffer ignores both.
void AdvanceRead(SampleFifo& fifo, uint32_t bytes);
void AdvanceWrite(SampleFifo& fifo, uint32_t bytes);

// Copy up to `count` floats in or out, as many as fit; return how many moved.
uint32_t WriteFloats(SampleFifo& fifo, const float* source, uint32_t count);
uint32_t ReadFloats(SampleFifo& fifo, float* destination, uint32_t count);

#endif  // TAMBORIX_DLL_SAMPLE_FIFO_H
