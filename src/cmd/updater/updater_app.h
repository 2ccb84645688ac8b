#pragma once
// The updater program's run: it waits for the application to let go of the data folder's
// lock, installs the release that the marker names while its view shows the progress, and
// lets the user try again ("OK") after a failure or while the application still runs.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "cmd/updater/view.h"
#include "lib/utils/instance_lock.h"
#include "updater/config.h"

namespace pellar::updaterapp {

struct Options {
  updater::Config config;
  std::string public_key;  // raw 32 bytes; empty: the built-in key
  std::chrono::milliseconds lock_timeout = std::chrono::seconds(5);
  std::chrono::milliseconds lock_interval = std::chrono::seconds(1);
};

class UpdaterApp {
 public:
  UpdaterApp(Options options, View& view);
  ~UpdaterApp();
  UpdaterApp(const UpdaterApp&) = delete;
  UpdaterApp& operator=(const UpdaterApp&) = delete;

  // Runs until the update is installed or the view is closed, then lets go of the lock
  // (never held after this returns). True when the release was installed; the caller then
  // starts the application.
  bool Run();

 private:
  // Tries the lock for up to `timeout`; logs a failure other than running out of time.
  void TakeLock(std::chrono::milliseconds timeout);
  void StartAttempt();  // with mutex_ held
  void Attempt();

  Options options_;
  View& view_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<utils::InstanceLock> lock_;
  std::optional<std::string> error_;
  int64_t max_ = 0;    // the archive's size
  int64_t value_ = 0;  // bytes read so far, never above max_
  bool running_ = false;
  bool installed_ = false;
  std::thread attempt_;
};

}  // namespace pellar::updaterapp
