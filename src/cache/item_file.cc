/*
 * Gives item files a shared read path and one-shot helpers for writing and for sizing.
 * ReadOnlyFile::Open wraps a read-only descriptor that ReadAt reads by position, so threads can
 * share one object. WriteFileAt and CreateSizedFile each open, act on and close a descriptor
 * within a single call.
 */
#include "cache/item_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "lib/log/log.h"

namespace pellar::cache {

Result<std::shared_ptr<ReadOnlyFile>> ReadOnlyFile::Open(const std::filesystem::path& path) {
  utils::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(SystemError("open " + path.string(), errno));
  // Constructed with new because the constructor is private.
  return std::shared_ptr<ReadOnlyFile>(new ReadOnlyFile(std::move(fd)));
}

ReadOnlyFile::~ReadOnlyFile() = default;

Result<size_t> ReadOnlyFile::ReadAt(std::span<char> buf, int64_t off) const {
  auto done = utils::ReadFullyAt(fd_.get(), off, buf);
  // Errors gain a cache-specific context; a short read at end of file is not an error.
  if (!done) return std::unexpected(done.error().wrap("read cache item file"));
  return done;
}

Result<size_t> WriteFileAt(const std::filesystem::path& path, std::span<const char> buf,
                           int64_t off) {
  // Without O_CREAT the file must already exist, as CreateSizedFile leaves it.
  utils::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC, 0644));
  if (!fd) return Fail(SystemError("open " + path.string(), errno));
  if (Status written = utils::WriteFullyAt(fd.get(), off, buf); !written)
    return Fail(written.error().wrap("write " + path.string()));
  // The close result is checked too, so a failure reported at close is not lost.
  if (Status closed = fd.Close(); !closed)
    return Fail(closed.error().wrap("close " + path.string()));
  return buf.size();
}

Status CreateSizedFile(const std::filesystem::path& path, uint64_t size) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return Fail("create " + path.parent_path().string() + ": " + ec.message());
  // O_CREAT without O_TRUNC keeps an existing file's bytes.
  utils::FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) return Fail(SystemError("open " + path.string(), errno));
  struct stat st {};
  // The length changes only when it differs: a 10-byte file asked for 100 bytes grows with zero
  // bytes, and one of 200 is cut to 100. When fstat fails, nothing is resized.
  if (::fstat(fd.get(), &st) == 0 && static_cast<uint64_t>(st.st_size) != size &&
      ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
    log::Warn(SystemError("could not truncate file (" + path.string() + ")", errno).message());
  }
  if (Status closed = fd.Close(); !closed)
    return Fail(closed.error().wrap("close " + path.string()));
  return {};
}

}  // namespace pellar::cache
