#pragma once
// Where the chunks of one upload come from: a local file sent in pieces, or an in-memory
// blob sent whole. The source keeps the offset of the current chunk; every byte before it
// has been accepted by the service.

#include <algorithm>
#include <cstdint>
#include <string>

#include "lib/errors/error.h"

namespace pellar::upload {

class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  virtual int64_t Size() const = 0;
  int64_t ChunkOffset() const { return chunk_offset_; }
  // The length of the current chunk: the chunk size, or what is left.
  int64_t ChunkSize() const { return std::min(Size() - chunk_offset_, chunk_size_); }
  bool IsEOF() const { return chunk_offset_ >= Size(); }
  // Exactly the bytes of the current chunk.
  virtual Result<std::string> Chunk() const = 0;
  // The service took the current chunk: the next one becomes current.
  void ChunkSent() { chunk_offset_ += ChunkSize(); }

 protected:
  explicit ChunkSource(int64_t chunk_size) : chunk_size_(chunk_size) {}

 private:
  const int64_t chunk_size_;
  int64_t chunk_offset_ = 0;
};

// A blob sent as one chunk.
class UploadBuffer final : public ChunkSource {
 public:
  explicit UploadBuffer(std::string blob)
      : ChunkSource(static_cast<int64_t>(blob.size())), blob_(std::move(blob)) {}
  int64_t Size() const override { return static_cast<int64_t>(blob_.size()); }
  Result<std::string> Chunk() const override { return blob_.substr(ChunkOffset(), ChunkSize()); }

 private:
  std::string blob_;
};

}  // namespace pellar::upload
