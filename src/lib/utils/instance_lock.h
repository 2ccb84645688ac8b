#pragma once
// The one lock on the data folder, shared by the application and its updater program.

#include <chrono>
#include <filesystem>

#include "lib/errors/error.h"

namespace pellar::utils {

// The exclusive advisory lock on the data folder's ".lock" that keeps a second instance out
// (and the updater program out while the application runs), held for the life of the process.
class InstanceLock {
 public:
  // Tries at once and then every `interval` until `timeout` has passed. A lock file left
  // by an ended process does not matter; only a live lock does.
  static Result<InstanceLock> Take(const std::filesystem::path& file,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                   std::chrono::milliseconds interval = std::chrono::seconds(1));
  InstanceLock(InstanceLock&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
    other.fd_ = -1;
  }
  InstanceLock& operator=(InstanceLock&&) = delete;
  // Keeps the lock until the process ends or Release (the descriptor is not inherited by
  // children).
  ~InstanceLock() = default;

  const std::filesystem::path& path() const { return path_; }
  // Removes the lock file at the clean exit, while still holding the lock.
  void Remove();
  // Lets go of the lock before the process ends.
  void Release();

 private:
  InstanceLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace pellar::utils
