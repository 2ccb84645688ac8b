/*
 * Answers two questions about another thread of this process: how much processor time it has used,
 * read from its POSIX CPU clock, and whether the kernel shows it sleeping, read from its /proc
 * stat line. A read that fails answers zero time or not asleep.
 */
#include "lib/event_loop/thread_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string_view>

namespace pellar::event_loop {

std::chrono::nanoseconds ProcessorTime(pthread_t thread) {
  clockid_t clock;
  timespec used{};
  if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &used) != 0) return {};
  return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

bool Asleep(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512];
  const ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  if (n <= 0) return false;
  // "tid (name) S ...": the name may hold spaces and parentheses, the state follows the last ')'.
  const std::string_view stat(text, static_cast<std::size_t>(n));
  // The last ')' ends the name, whatever it holds; the state letter comes one space later, and a
  // line cut short before it counts as not asleep.
  const auto end = stat.rfind(')');
  if (end == std::string_view::npos || end + 2 >= stat.size()) return false;
  const char state = stat[end + 2];
  return state == 'S' || state == 'D';
}

}  // namespace pellar::event_loop
