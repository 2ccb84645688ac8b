#pragma once
// File access of item files. Reads go through one read-only descriptor per open item with
// positioned reads: they see every write at once, and a file shortened outside the program
// gives short reads instead of a fault (as a memory mapping would). Writes open the file for
// each call, so no writable handle stays open between calls.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>

#include "lib/errors/error.h"
#include "lib/utils/local_file.h"

namespace pellar::cache {

class ReadOnlyFile {
 public:
  static Result<std::shared_ptr<ReadOnlyFile>> Open(const std::filesystem::path& path);
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // Fills buf from off; fewer bytes only where the file ends. Safe from any thread.
  Result<size_t> ReadAt(std::span<char> buf, int64_t off) const;

 private:
  explicit ReadOnlyFile(utils::FileDescriptor fd) : fd_(std::move(fd)) {}
  utils::FileDescriptor fd_;
};

// Writes buf at off into an existing file (opened write-only for this call).
Result<size_t> WriteFileAt(const std::filesystem::path& path, std::span<const char> buf,
                           int64_t off);

// Creates the file and its folders when missing and gives it `size` bytes when its length
// differs (a failure to resize is logged, not returned).
Status CreateSizedFile(const std::filesystem::path& path, uint64_t size);

}  // namespace pellar::cache
