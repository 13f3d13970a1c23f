// The file read and written in chunks while leveling. With a core to spare
// a thread reads chunks ahead and another writes them behind, so that the
// decoding and encoding overlap the leveling; on a single core both are
// done in line, as the leveling asks for them. Either way the file is read
// and written by the same calls in the same order.
#ifndef TAMBORIX_TOOLS_CHUNK_IO_H
#define TAMBORIX_TOOLS_CHUNK_IO_H

#include <cstdint>
#include <memory>
#include <vector>

#include "tools/file/audio_file.h"
#include "tools/level_stream.h"

namespace tamborix {

class ChunkRing;
class RingThread;

// True when this process may run on more than one core.
bool HasSpareCore();

class ChunkReader : public StreamSource {
 public:
  ChunkReader(SoundFileReader& reader, int64_t chunkFrames, bool threaded);
  ~ChunkReader();
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;

  // The next chunk of interleaved frames: its frame count, fewer than a
  // chunk only at the end of the file, and *data. The chunk stays valid
  // until the next call. Throws RunError on a read error.
  int64_t Next(const float** data) override;

 private:
  SoundFileReader& reader_;
  int64_t chunkFrames_;
  std::vector<float> buffer_;  // in line
  std::unique_ptr<ChunkRing> ring_;
  std::unique_ptr<RingThread> thread_;
  bool holding_ = false;
};

class ChunkWriter {
 public:
  // `pieceFrames` > 0 hands the encoder pieces that end at multiples of
  // that many frames of a chunk, as for an encoder whose output depends on
  // how its input is divided.
  ChunkWriter(SoundFileWriter& writer, int channels, int64_t chunkFrames, int64_t pieceFrames,
              bool threaded);
  ~ChunkWriter();
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  // A chunk to fill with interleaved frames. Throws RunError if an earlier
  // write failed.
  float* Buffer();
  // Writes `frames` frames of that chunk from frame `offset`.
  void Write(int64_t offset, int64_t frames);
  // Waits until everything is written. Throws RunError.
  void Finish();

 private:
  void WriteNow(const float* chunk, int64_t offset, int64_t frames);
  SoundFileWriter& writer_;
  int channels_;
  int64_t pieceFrames_;
  std::vector<float> buffer_;  // in line
  std::unique_ptr<ChunkRing> ring_;
  std::unique_ptr<RingThread> thread_;
};

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_CHUNK_IO_H
