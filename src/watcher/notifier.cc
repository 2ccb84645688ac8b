/*
 * Wraps one inotify descriptor plus an eventfd used only to wake a blocked reader. Add registers
 * folders and maps each watch descriptor back to its path; Next polls both descriptors, reads raw
 * inotify records and has Translate turn them into queued Events, which it hands out one per call.
 * Close sets a flag under the mutex and signals the eventfd, so a Next blocked in poll wakes, sees
 * the flag and returns nothing. A file created in a watched folder is held back until its writer
 * closes it, so it is reported once, as a creation.
 */
#include "watcher/notifier.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pellar::watcher {
namespace {

constexpr uint32_t kMask = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY | IN_DELETE |
                           IN_DELETE_SELF | IN_MOVED_FROM | IN_MOVE_SELF | IN_DONT_FOLLOW |
                           IN_ONLYDIR;

}  // namespace

Result<std::unique_ptr<Notifier>> Notifier::New() {
  // Non-blocking, so a read after a spurious wake gives EAGAIN (retried in Next) instead of
  // blocking without the wake check.
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::unexpected(SystemError("inotify_init1", errno));
  const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    ::close(fd);
    return std::unexpected(SystemError("eventfd", errno));
  }
  return std::unique_ptr<Notifier>(new Notifier(fd, wake));
}

Notifier::~Notifier() {
  (void)Close();
  ::close(fd_);
  ::close(wake_fd_);
}

Status Notifier::Add(const std::filesystem::path& folder) {
  thread::MutexLock lock(mu_);
  if (closed_) return Fail("notifier is closed", ErrorCode::kClosed);
  const int wd = ::inotify_add_watch(fd_, folder.c_str(), kMask);
  if (wd < 0) return std::unexpected(SystemError("watch " + folder.string(), errno));
  // Translate needs this map to build full paths and to drop records of unknown watches.
  dirs_[wd] = folder;
  return {};
}

Status Notifier::Close() {
  thread::MutexLock lock(mu_);
  if (closed_) return {};
  closed_ = true;
  const uint64_t one = 1;
  // Makes the eventfd readable, which ends the poll in Next; it is never read back, so every later
  // poll wakes at once too.
  if (::write(wake_fd_, &one, sizeof one) != sizeof one)
    return std::unexpected(SystemError("wake notifier", errno));
  return {};
}

void Notifier::Translate(const char* data, size_t size) {
  thread::MutexLock lock(mu_);
  // Each record is a header followed by `len` name bytes; the loop stops once the rest is shorter
  // than a header.
  for (size_t at = 0; at + sizeof(inotify_event) <= size;) {
    const auto* e = reinterpret_cast<const inotify_event*>(data + at);
    at += sizeof(inotify_event) + e->len;
    auto dir = dirs_.find(e->wd);
    if (dir == dirs_.end()) continue;
    if (e->mask & IN_IGNORED) {  // the folder is gone or no longer watched
      dirs_.erase(dir);
      continue;
    }
    // A record about the watched folder itself (deleted or moved) has no name, so the folder's own
    // path is used.
    const bool self = e->len == 0 || e->name[0] == '\0';
    const std::string path = self ? dir->second.string() : (dir->second / e->name).string();
    uint32_t op = 0;
    if (e->mask & IN_CREATE) {
      if (e->mask & IN_ISDIR) {
        op |= kCreate;
      } else {
        being_written_.insert(path);  // reported once its writer closes it
      }
    }
    if (e->mask & IN_MOVED_TO) op |= kCreate;
    if (e->mask & IN_CLOSE_WRITE) {
      // For example, a file created here and later closed is reported once as kCreate; closing a
      // file that already existed gives kWrite.
      op |= being_written_.erase(path) ? kCreate : kWrite;
    }
    if (e->mask & IN_MODIFY) {
      // Writes to a file still being created are not reported; its close reports it.
      if (!being_written_.contains(path)) op |= kWrite;
    }
    if (e->mask & (IN_DELETE | IN_DELETE_SELF)) op |= kRemove;
    if (e->mask & (IN_MOVED_FROM | IN_MOVE_SELF)) op |= kRename;
    if (e->mask & IN_Q_OVERFLOW) {
      pending_.push_back({.name = "", .op = 0});
      continue;
    }
    if (op != 0) pending_.push_back({.name = path, .op = op});
  }
}

std::optional<Result<Event>> Notifier::Next() {
  // Aligned so the records can be read in place through inotify_event pointers.
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    {
      thread::MutexLock lock(mu_);
      if (closed_) return std::nullopt;
    }
    if (!pending_.empty()) {
      Event event = std::move(pending_.front());
      pending_.erase(pending_.begin());
      // An op of 0 is the marker Translate queues for a queue overflow; it comes out as an error,
      // not an event.
      if (event.op == 0)
        return Result<Event>(Fail("the change queue overflowed; changes were lost"));
      return Result<Event>(std::move(event));
    }
    pollfd fds[2] = {{.fd = fd_, .events = POLLIN, .revents = 0},
                     {.fd = wake_fd_, .events = POLLIN, .revents = 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Result<Event>(std::unexpected(SystemError("poll", errno)));
    }
    if (fds[1].revents) continue;  // closed: the check above ends it
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return Result<Event>(std::unexpected(SystemError("read inotify", errno)));
    }
    Translate(buffer, static_cast<size_t>(n));
  }
}

}  // namespace pellar::watcher
