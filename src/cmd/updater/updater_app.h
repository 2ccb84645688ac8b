#pragma once
// The updater program's run: it waits for the application to let go of the data folder's
// lock (the user closes it and presses "OK" while it still runs), then installs the release
// that the marker names while its view shows the progress. A failed installation is shown
// and ends the run: the application then starts again as it was, and its next start tells
// the user.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "cmd/updater/view.h"
#include "lib/thread/mutex.h"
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

  enum class Outcome {
    kInstalled,  // the release is in place
    kFailed,     // the installation failed; the old version is in place
    kClosed,     // the view was closed while the application still ran
  };
  // Runs until the update is installed or has failed, or the view is closed, then lets go
  // of the lock (never held after this returns). After kInstalled and kFailed the caller
  // starts the application.
  Outcome Run();

 private:
  // Tries the lock for up to `timeout`; logs a failure other than running out of time.
  void TakeLock(std::chrono::milliseconds timeout);
  void StartAttempt() REQUIRES(mutex_);
  void Attempt();

  Options options_;
  View& view_;
  thread::Mutex mutex_;
  thread::CondVar changed_;
  std::optional<utils::InstanceLock> lock_;  // Run's thread only
  std::optional<std::string> error_ GUARDED_BY(mutex_);
  int64_t max_ GUARDED_BY(mutex_) = 0;    // the archive's size
  int64_t value_ GUARDED_BY(mutex_) = 0;  // bytes read so far, never above max_
  bool running_ GUARDED_BY(mutex_) = false;
  bool installed_ GUARDED_BY(mutex_) = false;
  std::thread attempt_;  // Run's thread only
};

}  // namespace pellar::updaterapp
