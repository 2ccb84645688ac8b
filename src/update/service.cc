/*
 * Holds the update status in one atomic and moves it between idle, checking, downloading,
 * downloaded and error, so only one look-up or download runs at a time. Begin and the
 * compare-exchange in Check are what enforce this. CheckPeriodic runs on the checker task that
 * RunChecker starts, while Check runs on request and hands its download to a background task.
 * mutex_ and wake_ guard stopping_ and running_, the count of tasks the destructor waits for.
 */
#include "update/service.h"

#include "lib/log/log.h"
#include "lib/utils/safe_start.h"

namespace pellar::update {

std::string StatusText(uint32_t status) {
  switch (status) {
    case kIdle:
      return "idle";
    case kChecking:
      return "checking";
    case kDownloading:
      return "downloading";
    case kDownloaded:
      return "downloaded";
    case kError:
      return "error";
    default:
      return "";
  }
}

Service::Service(Options options) : options_(std::move(options)), updater_(options_.updater) {}

// Sets stopping_ and wakes the checker's wait, then blocks until every background task has
// decremented running_, so no task outlives the members it uses.
Service::~Service() {
  thread::MutexLock lock(mutex_);
  stopping_ = true;
  wake_.NotifyAll();
  while (running_ != 0) wake_.Wait(mutex_);
}

void Service::SetStatus(uint32_t status) {
  status_.store(status);
  if (options_.pusher) options_.pusher->Push("update", "status", StatusText(status));
}

bool Service::Begin(uint32_t next) {
  uint32_t status = status_.load();
  // A failed compare_exchange_weak, spurious or not, reloads the current status into status, so
  // the loop retries only while the status is still idle or error.
  while (status == kIdle || status == kError) {
    if (status_.compare_exchange_weak(status, next)) {
      if (options_.pusher) options_.pusher->Push("update", "status", StatusText(next));
      return true;
    }
  }
  return false;
}

void Service::CheckPeriodic() {
  if (!Begin(kChecking)) return;
  Context ctx = Context::WithTimeout(Context::Background(), options_.lookup_timeout);
  bool newer = updater_.CheckNewVersion(ctx, options_.current_version);
  // The status goes back to idle before the download, because DownloadUpdate's Begin only starts
  // from idle or error.
  SetStatus(kIdle);
  if (newer) DownloadUpdate(Context::WithTimeout(Context::Background(), options_.download_timeout));
}

void Service::DownloadUpdate(const Context& ctx) {
  if (!Begin(kDownloading)) return;
  DownloadAndMark(ctx);
}

void Service::DownloadAndMark(const Context& ctx) {
  auto archive = updater_.DownloadArch(ctx);
  if (!archive) {
    SetStatus(kError);
    log::Error("could not download update", {{"error", archive.error()}});
    return;
  }
  if (auto marked = updater_.CreateDotUpdateFile(*archive); !marked) {
    SetStatus(kError);
    log::Error("could not create .update file", {{"error", marked.error()}});
    return;
  }
  SetStatus(kDownloaded);
}

uint32_t Service::Check(const Context& ctx) {
  // Only from idle: after a failed download the periodic check is the one to try again.
  uint32_t status = kIdle;
  if (!status_.compare_exchange_strong(status, kChecking)) return status;
  if (options_.pusher) options_.pusher->Push("update", "status", StatusText(kChecking));
  if (!updater_.CheckNewVersion(ctx, options_.current_version)) {
    SetStatus(kIdle);
    return kIdle;
  }
  SetStatus(kDownloading);
  {
    thread::MutexLock lock(mutex_);
    // The task is counted before it is started, so the destructor waits for it even if it has not
    // begun running yet.
    ++running_;
  }
  utils::SafeStart(
      [this] {
        // The download uses its own timeout rather than the request's ctx, so it is not cut off at
        // the request's deadline; Begin is skipped because the status is already downloading.
        DownloadAndMark(Context::WithTimeout(Context::Background(), options_.download_timeout));
        thread::MutexLock lock(mutex_);
        --running_;
        wake_.NotifyAll();
      },
      &utils::ErrorLogger());
  return kDownloading;
}

void Service::ReportInstallFailure(const std::string& text) {
  log::Error("app update error", {{"error", text}});
  SetStatus(kError);
}

void Service::RunChecker() {
  {
    thread::MutexLock lock(mutex_);
    ++running_;
  }
  utils::SafeStart(
      [this] {
        thread::MutexLock lock(mutex_);
        while (!stopping_) {
          lock.Unlock();
          CheckPeriodic();
          lock.Lock();
          const auto next = std::chrono::steady_clock::now() + options_.check_interval;
          // Keeps waiting while WaitUntil answers true and no stop is asked; the destructor's
          // NotifyAll, with stopping_ set, ends the wait early.
          while (!stopping_ && wake_.WaitUntil(mutex_, next)) {
          }
        }
        --running_;
        wake_.NotifyAll();
      },
      &utils::ErrorLogger());
}

}  // namespace pellar::update
