#pragma once
// The program's update status and its changes: a release look-up at start and every 12 hours,
// the download of a newer release into the updates folder, marked for installation at the next
// start, and the answers of "update.check" and "update.status". Every change of the status is
// pushed to the interface as "update.status" with the status's text.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "interfaces/pusher.h"
#include "lib/context/context.h"
#include "lib/semver/version.h"
#include "lib/thread/mutex.h"
#include "updater/updater.h"

namespace pellar::update {

enum UpdateStatus : uint32_t {
  kIdle = 0,         // no check running; nothing newer found, or not looked for yet
  kChecking = 1,     // a release look-up is running
  kDownloading = 2,  // a newer release is being downloaded
  kDownloaded = 3,   // archive and marker in place; installed at the next start
  kError = 4,        // the last download or marking failed
};

// "idle", "checking", "downloading", "downloaded", "error"; "" for any other number.
std::string StatusText(uint32_t status);

class Service {
 public:
  struct Options {
    updater::Updater::Options updater;
    semver::Version current_version;
    interfaces::Pusher* pusher = nullptr;
    std::chrono::milliseconds check_interval = std::chrono::hours(12);
    std::chrono::milliseconds lookup_timeout = std::chrono::seconds(10);
    std::chrono::milliseconds download_timeout = std::chrono::seconds(300);
  };
  explicit Service(Options options);
  ~Service();  // ends the periodic checker
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  const updater::Updater& updater() const { return updater_; }
  const semver::Version& current_version() const { return options_.current_version; }
  uint32_t Status() const { return status_.load(); }

  // One periodic check: a look-up unless one is running or a release is downloaded, then
  // the download when the release is newer.
  void CheckPeriodic();
  // The check on request: answers a status other than idle unchanged; otherwise looks up
  // under `ctx` and answers idle, or downloading while the download goes on in the background.
  uint32_t Check(const Context& ctx);
  // Downloads and marks the latest release unless a look-up or download is under way.
  void DownloadUpdate(const Context& ctx);
  // Tells of an update that could not be installed: logged, and the status error pushed.
  void ReportInstallFailure(const std::string& text);
  // Starts the checker: one check at once, then one every check interval.
  void RunChecker();

 private:
  bool Begin(uint32_t next);  // from idle or error to `next`, atomically
  void SetStatus(uint32_t status);
  void DownloadAndMark(const Context& ctx);

  Options options_;
  updater::Updater updater_;
  std::atomic<uint32_t> status_{kIdle};
  thread::Mutex mutex_;
  thread::CondVar wake_;
  bool stopping_ GUARDED_BY(mutex_) = false;
  int running_ GUARDED_BY(mutex_) = 0;  // background tasks still running
};

}  // namespace pellar::update
