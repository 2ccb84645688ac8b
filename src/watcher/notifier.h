#pragma once
// One change notifier over inotify, watching any number of folders (not their sub-folders).
// A file counts as created once it is complete: when it is moved in, or when the writer that
// created it closes it, so a file still being copied is not reported half-written.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/errors/error.h"
#include "lib/thread/mutex.h"

namespace pellar::watcher {

enum Op : uint32_t { kCreate = 1, kWrite = 2, kRemove = 4, kRename = 8 };

struct Event {
  std::string name;  // the full path of the file or folder
  uint32_t op = 0;   // bits of ::Op
  bool operator==(const Event&) const = default;
};

class Notifier {
 public:
  static Result<std::unique_ptr<Notifier>> New();
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Watches the folder itself; a symbolic link is not followed.
  Status Add(const std::filesystem::path& folder);
  // The next event or error, waiting for it; nothing once the notifier is closed.
  std::optional<Result<Event>> Next();
  // Ends the watching and wakes a waiting Next; safe from any thread, also from the one in
  // Next's caller, and more than once.
  Status Close();

 private:
  Notifier(int inotify_fd, int wake_fd) : fd_(inotify_fd), wake_fd_(wake_fd) {}
  // Turns the bytes read into events; true when one is ready in `pending_`.
  void Translate(const char* data, size_t size);

  const int fd_;
  const int wake_fd_;
  thread::Mutex mu_;
  bool closed_ GUARDED_BY(mu_) = false;
  std::map<int, std::filesystem::path> dirs_ GUARDED_BY(mu_);  // watch descriptor to folder
  // Only the thread in Next touches these.
  std::set<std::string> being_written_;
  std::vector<Event> pending_;
};

}  // namespace pellar::watcher
