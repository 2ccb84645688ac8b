#include "lib/utils/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace pellar::utils {
Result<InstanceLock> InstanceLock::Take(const std::filesystem::path& file,
                                        std::chrono::milliseconds timeout,
                                        std::chrono::milliseconds interval) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return Fail(SystemError("could not open " + file.string(), errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // The instance that held the lock may have removed the file at its exit after we
      // opened it: then the lock is on a file nobody else sees, so open it again.
      struct stat held {
      }, current{};
      if (::fstat(fd, &held) == 0 && ::stat(file.c_str(), &current) == 0 &&
          held.st_dev == current.st_dev && held.st_ino == current.st_ino)
        return InstanceLock(file, fd);
      ::close(fd);
      continue;
    }
    int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK && error != EINTR) {
      return Fail(SystemError("could not lock " + file.string(), error));
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Fail("timeout", ErrorCode::kDeadlineExceeded);
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(interval, deadline - now));
  }
}

void InstanceLock::Remove() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

void InstanceLock::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace pellar::utils
