#pragma once
// The one open file that a splitter's format handlers read through.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "lib/errors/error.h"
#include "lib/utils/local_file.h"

namespace pellar::splitter {

// The calling thread's buffer for pieces of a file, kPieceSize bytes, kept for the thread's
// life: a buffer made for each file came fresh from the system every time and faulted its
// pages in again as the file was read into it. One user a thread at a time: no reader may
// take it while another of the same thread still reads into it.
inline constexpr std::size_t kPieceSize = 256 * 1024;  // hashing at the digest's speed, in cache
std::span<std::uint8_t> ThreadPiece();

class Source {
 public:
  using Sink = std::function<void(std::span<const std::uint8_t>)>;

  static Result<std::unique_ptr<Source>> Open(const std::filesystem::path& path);
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // The file's size when it was opened.
  std::int64_t Size() const { return size_; }
  // The file's size as the file system reports it now.
  Result<std::int64_t> CurrentSize() const;

  // Fills `out` from `offset`; "unexpected end of file" when the file ends first.
  Status ReadAt(std::int64_t offset, std::span<std::uint8_t> out);
  // Reads what there is of `out.size()` bytes from `offset`: the count read.
  Result<std::size_t> ReadSomeAt(std::int64_t offset, std::span<std::uint8_t> out);
  // Hands the bytes [offset, offset + length) to `sink` in pieces; fails with
  // "unexpected end of file" when the file ends first.
  Status Stream(std::int64_t offset, std::int64_t length, const Sink& sink);
  // Hands the bytes from `offset` to the end of the file to `sink`.
  Status StreamToEnd(std::int64_t offset, const Sink& sink);

  Status Close();

 private:
  Source(utils::FileDescriptor fd, std::int64_t size);

  utils::FileDescriptor fd_;
  std::int64_t size_;
};

}  // namespace pellar::splitter
