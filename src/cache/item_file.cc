#include "cache/item_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "lib/log/log.h"

namespace pellar::cache {

Error SystemError(std::string_view context) {
  return Error(std::string(context) + ": " + std::strerror(errno));
}

Result<std::shared_ptr<ReadOnlyFile>> ReadOnlyFile::Open(const std::filesystem::path& path) {
  utils::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(SystemError("open " + path.string()));
  return std::shared_ptr<ReadOnlyFile>(new ReadOnlyFile(std::move(fd)));
}

ReadOnlyFile::~ReadOnlyFile() = default;

Result<size_t> ReadOnlyFile::ReadAt(std::span<char> buf, int64_t off) const {
  auto done = utils::ReadFullyAt(fd_.get(), off, buf);
  if (!done) return std::unexpected(done.error().wrap("read cache item file"));
  return done;
}

Result<size_t> WriteFileAt(const std::filesystem::path& path, std::span<const char> buf,
                           int64_t off) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(SystemError("open " + path.string()));
  size_t done = 0;
  Status failed;
  while (done < buf.size()) {
    ssize_t n = ::pwrite(fd, buf.data() + done, buf.size() - done,
                         static_cast<off_t>(off + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = std::unexpected(SystemError("write " + path.string()));
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && failed) failed = std::unexpected(SystemError("close " + path.string()));
  if (!failed) return std::unexpected(failed.error());
  return done;
}

Status CreateSizedFile(const std::filesystem::path& path, uint64_t size) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return Fail("create " + path.parent_path().string() + ": " + ec.message());
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(SystemError("open " + path.string()));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) != size &&
      ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    log::Warn("could not truncate file (" + path.string() + "): " + std::strerror(errno));
  }
  if (::close(fd) != 0) return std::unexpected(SystemError("close " + path.string()));
  return {};
}

}  // namespace pellar::cache
