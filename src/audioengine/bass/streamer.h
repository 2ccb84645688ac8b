#pragma once
// A source that the engine reads through callbacks (a cloud file behind the streaming cache).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace pellar::bass {

// The factory answers SourceTypeMatcher and Create; the object Create returns is the stream
// whose Read, Seek, Length and Close the engine calls, on its own threads.
class Streamer {
 public:
  virtual ~Streamer() = default;
  // Called once, when the engine is done with the stream.
  virtual void Close() = 0;
  // A stream for the source, or null when it cannot be served this way.
  virtual std::shared_ptr<Streamer> Create(std::string_view source) = 0;
  // The whole length in bytes.
  virtual uint64_t Length() = 0;
  // Writes into `buffer`: the bytes delivered, 0 when none arrived in time, -1 at the end.
  virtual int32_t Read(std::span<std::byte> buffer) = 0;
  virtual bool Seek(uint64_t offset) = 0;
  // True when the source is to be played through this factory.
  virtual bool SourceTypeMatcher(std::string_view source) = 0;
};

}  // namespace pellar::bass
