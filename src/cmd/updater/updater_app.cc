/*
 * Runs the update while the data folder's lock is held: Run takes the lock, starts Attempt on a
 * worker thread, and waits on changed_ under mutex_, redrawing the view as value_ grows until
 * installed_ or error_ is set. Attempt mends the application's folder, reads the archive path from
 * the marker, sets max_ from the archive's size, and advances value_ from ApplyUpdate's callback.
 * Without the lock, the user is asked to close the application and retry; refusing ends the run as
 * kClosed. Before returning, Run joins the worker and removes and releases the lock.
 */
#include "cmd/updater/updater_app.h"

#include <algorithm>
#include <filesystem>

#include "lib/log/log.h"
#include "updater/updater.h"

namespace pellar::updaterapp {
namespace fs = std::filesystem;

UpdaterApp::UpdaterApp(Options options, View& view) : options_(std::move(options)), view_(view) {}

UpdaterApp::~UpdaterApp() {
  // A std::thread that is still joinable when it is destroyed calls std::terminate.
  if (attempt_.joinable()) attempt_.join();
}

void UpdaterApp::TakeLock(std::chrono::milliseconds timeout) {
  auto lock = utils::InstanceLock::Take(fs::path(options_.config.data_dir) / ".lock", timeout,
                                        options_.lock_interval);
  if (lock) {
    lock_.emplace(std::move(*lock));
  } else if (!lock.error().is(ErrorCode::kDeadlineExceeded)) {
    log::Info("try to lock error: " + lock.error().message());
  }
}

UpdaterApp::Outcome UpdaterApp::Run() {
  TakeLock(options_.lock_timeout);
  thread::MutexLock lock(mutex_);
  if (lock_) StartAttempt();
  Outcome outcome = Outcome::kClosed;
  for (;;) {
    if (installed_) {
      view_.ShowProgress(value_, max_);
      outcome = Outcome::kInstalled;
      break;
    }
    if (error_) {
      view_.ShowFailure(*error_ + "\n" + options_.config.app_name + " starts again as it was");
      outcome = Outcome::kFailed;
      break;
    }
    if (lock_) {
      view_.ShowProgress(value_, max_);
      const int64_t shown = value_;
      while (!installed_ && !error_ && value_ == shown) changed_.Wait(mutex_);
      continue;
    }
    // The mutex is not held across the prompt, which blocks until the user answers.
    lock.Unlock();
    const bool ok = view_.ShowError("Could not start update, " + options_.config.app_name +
                                    " app is running, please close the app and press OK");
    lock.Lock();
    if (!ok) break;
    // The user says the application is closed, so the lock is tried once; if it is still held, the
    // loop shows the prompt again.
    TakeLock(std::chrono::milliseconds(0));
    if (lock_) StartAttempt();
  }
  // No attempt runs once the loop has ended: it ends with one ended or with none started.
  lock.Unlock();
  // Joined only after unlocking, because Attempt takes mutex_ for its final step and would
  // otherwise never finish.
  if (attempt_.joinable()) attempt_.join();
  if (lock_) {
    lock_->Remove();
    lock_->Release();
    lock_.reset();
  }
  return outcome;
}

void UpdaterApp::StartAttempt() {
  if (running_) return;
  if (attempt_.joinable()) attempt_.join();  // the last one has ended: it set the error
  running_ = true;
  attempt_ = std::thread([this] { Attempt(); });
}

void UpdaterApp::Attempt() {
  std::optional<std::string> error;
  try {
    const updater::Updater updater({.data_dir = options_.config.data_dir,
                                    .app_binary_path = options_.config.bin_path,
                                    .public_key = options_.public_key});
    // An installation stopped midway is mended first, whatever waits now.
    if (auto recovered = updater::RecoverApp(updater.app_dir()); !recovered)
      log::Error("could not mend the application's folder", {{"error", recovered.error()}});
    auto archive = updater::ReadPathToUpdateArch(updater.marker_path());
    if (!archive) {
      log::Error("could not read update file", {{"error", archive.error()}});
      error = "Could not read update file";
    } else {
      std::error_code ec;
      const auto size = fs::file_size(*archive, ec);
      {
        thread::MutexLock lock(mutex_);
        // An unreadable size gives max_ 0; since value_ is clamped to max_, the progress then
        // stays at zero.
        max_ = ec ? 0 : static_cast<int64_t>(size);
        value_ = 0;
      }
      changed_.NotifyAll();
      auto applied = updater.ApplyUpdate([this](int64_t read) {
        {
          thread::MutexLock lock(mutex_);
          // Negative reads are ignored and the sum is capped: with max_ 1000 and value_ 900, a
          // read of 200 gives 1000.
          value_ = std::min(max_, value_ + std::max<int64_t>(read, 0));
        }
        changed_.NotifyAll();
      });
      if (!applied) {
        log::Error("could not apply update", {{"error", applied.error()}});
        error = applied.error().message();
      }
    }
  } catch (const std::exception& e) {
    log::Error("update attempt crashed", {{"error", e.what()}});
    error = std::string("could not apply update: ") + e.what();
  }
  {
    thread::MutexLock lock(mutex_);
    running_ = false;
    // The result is published under the mutex before the notify, so Run's wait sees it when it
    // wakes.
    if (error)
      error_ = std::move(error);
    else
      installed_ = true;
  }
  changed_.NotifyAll();
}

}  // namespace pellar::updaterapp
