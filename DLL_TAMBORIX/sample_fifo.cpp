/*
 * Moves floats through a byte ring that one writer and one reader may share. Each transfer takes
 * its side's regions under the lock, copies outside it, then advances its position, which is what
 * hands the bytes to the other side. Destroying or replacing a FIFO is not covered by the lock, so
 * no other thread may be using it then.
 */
#include "DLL_TAMBORIX/sample_fifo.h"

#include <cstddef>
#include <cstring>

#include "DLL_TAMBORIX/allocation.h"

namespace {

constexpr uint32_t kFloatBytes = sizeof(float);

// Moves one position on under the FIFO's lock, wrapping at the buffer's end.
// Each side wraps once per lap, so the writer's wrap sets the flag and the
// reader's clears it.
void Advance(SampleFifo& fifo, uint8_t*& position, uint32_t bytes) {
  if (fifo.bufferStart == nullptr) return;
  PlatformLockGuard guard(fifo.lock);
  const std::size_t offset = static_cast<std::size_t>(position - fifo.bufferStart) + bytes;
  // Reaching the end exactly also wraps, so a position never rests on bufferEnd. With capacity 16,
  // advancing 8 from offset 12 gives 20, which lands on 4 and toggles the flag.
  if (offset >= fifo.capacity) {
    position = fifo.bufferStart + (offset - fifo.capacity);
    fifo.wrapped = !fifo.wrapped;
  } else {
    position = fifo.bufferStart + offset;
  }
}

uint32_t Length(const uint8_t* from, const uint8_t* to) {
  return static_cast<uint32_t>(to - from);
}

}  // namespace

SampleFifo* CreateFifo(uint32_t bytes) {
  SampleFifo* fifo = TechNew<SampleFifo>();
  if (fifo == nullptr) return nullptr;
  // Without a buffer the fields keep their null and zero defaults, and both region queries then
  // report nothing.
  uint8_t* buffer = bytes > 0 ? TechNewZeroBytes(bytes) : nullptr;
  PlatformLockGuard guard(fifo->lock);
  if (buffer != nullptr) {
    fifo->bufferStart = buffer;
    fifo->bufferEnd = buffer + bytes;
    fifo->capacity = bytes;
  }
  fifo->wrapped = false;
  fifo->readPos = fifo->bufferStart;
  fifo->writePos = fifo->bufferStart;
  return fifo;
}

void DestroyFifo(SampleFifo* fifo) {
  if (fifo == nullptr) return;
  delete[] fifo->bufferStart;
  fifo->bufferStart = fifo->bufferEnd = fifo->readPos = fifo->writePos = nullptr;
  fifo->capacity = 0;
  delete fifo;  // deletes the lock with it
}

bool RecreateFifo(SampleFifo*& fifo, uint32_t samples) {
  // The old FIFO goes first, so pointers to it or into its buffer are dead even when no new one is
  // obtained.
  if (fifo != nullptr) {
    DestroyFifo(fifo);
    fifo = nullptr;
  }
  // Widened before multiplying so that the check sees the true product: 536870912 samples give
  // 2^32 bytes, one above the limit, and so ask for 0.
  const uint64_t bytes = 8u * static_cast<uint64_t>(samples);
  fifo = CreateFifo(bytes <= UINT32_MAX ? static_cast<uint32_t>(bytes) : 0u);
  return fifo != nullptr;
}

FifoRegions ReadableRegions(const SampleFifo& fifo) {
  FifoRegions r;
  if (fifo.bufferStart == nullptr) return r;
  PlatformLockGuard guard(fifo.lock);
  r.first = fifo.readPos;
  // The flag decides what equal positions mean. With both at offset 4 of 16, a set flag gives 12 +
  // 4 bytes, full; a clear one gives 0, empty.
  if (fifo.wrapped) {
    r.firstLength = Length(fifo.readPos, fifo.bufferEnd);
    r.second = fifo.bufferStart;
    r.secondLength = Length(fifo.bufferStart, fifo.writePos);
  } else {
    r.firstLength = Length(fifo.readPos, fifo.writePos);
  }
  r.total = r.firstLength + r.secondLength;
  return r;
}

FifoRegions WritableRegions(const SampleFifo& fifo) {
  FifoRegions r;
  if (fifo.bufferStart == nullptr) return r;
  PlatformLockGuard guard(fifo.lock);
  r.first = fifo.writePos;
  // While wrapped, the free bytes are the single gap up to readPos, which is 0 when the FIFO is
  // full.
  if (fifo.wrapped) {
    r.firstLength = Length(fifo.writePos, fifo.readPos);
  } else {
    r.firstLength = Length(fifo.writePos, fifo.bufferEnd);
    r.second = fifo.bufferStart;
    r.secondLength = Length(fifo.bufferStart, fifo.readPos);
  }
  r.total = r.firstLength + r.secondLength;
  return r;
}

void AdvanceRead(SampleFifo& fifo, uint32_t bytes) { Advance(fifo, fifo.readPos, bytes); }

void AdvanceWrite(SampleFifo& fifo, uint32_t bytes) { Advance(fifo, fifo.writePos, bytes); }

// The copies run outside the lock: the region a query returned belongs to
// this side until it advances. Only whole floats move; a float may be split
// across the end of the buffer, and reads back whole since both sides move
// bytes in order.
uint32_t WriteFloats(SampleFifo& fifo, const float* source, uint32_t count) {
  const FifoRegions r = WritableRegions(fifo);
  const uint64_t wanted = static_cast<uint64_t>(count) * kFloatBytes;
  const uint32_t room = r.total - r.total % kFloatBytes;
  const uint32_t budget = static_cast<uint32_t>(wanted < room ? wanted : room);
  if (budget == 0) return 0;
  const uint8_t* from = reinterpret_cast<const uint8_t*>(source);
  // With 4 bytes free before the end and 8 after it, a request for 5 floats gets a budget of 12: 4
  // bytes go here, 8 into the second region, and 3 is returned.
  const uint32_t firstBytes = budget < r.firstLength ? budget : r.firstLength;
  if (firstBytes > 0) {
    std::memcpy(r.first, from, firstBytes);
    AdvanceWrite(fifo, firstBytes);
  }
  const uint32_t secondBytes = budget - firstBytes;  // fits: budget <= total
  // Bytes are left only when the first region was used up, so the advance above has already
  // wrapped writePos to r.second.
  if (secondBytes > 0) {
    std::memcpy(r.second, from + firstBytes, secondBytes);
    AdvanceWrite(fifo, secondBytes);
  }
  return budget / kFloatBytes;
}

uint32_t ReadFloats(SampleFifo& fifo, float* destination, uint32_t count) {
  const FifoRegions r = ReadableRegions(fifo);
  const uint64_t wanted = static_cast<uint64_t>(count) * kFloatBytes;
  const uint32_t held = r.total - r.total % kFloatBytes;
  const uint32_t budget = static_cast<uint32_t>(wanted < held ? wanted : held);
  if (budget == 0) return 0;
  uint8_t* to = reinterpret_cast<uint8_t*>(destination);
  const uint32_t firstBytes = budget < r.firstLength ? budget : r.firstLength;
  if (firstBytes > 0) {
    std::memcpy(to, r.first, firstBytes);
    // Advancing must follow the copy: it frees these bytes, and the writer may overwrite them at
    // once.
    AdvanceRead(fifo, firstBytes);
  }
  const uint32_t secondBytes = budget - firstBytes;
  if (secondBytes > 0) {
    std::memcpy(to + firstBytes, r.second, secondBytes);
    AdvanceRead(fifo, secondBytes);
  }
  return budget / kFloatBytes;
}
