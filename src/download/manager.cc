#include "download/manager.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "download/tasks/delete_local_file_task.h"
#include "download/tasks/nimb_file_task.h"
#include "download/tasks/task.h"
#include "lib/log/log.h"
#include "lib/utils/logger.h"
#include "lib/utils/process_instance.h"

namespace pellar::download {

// A download in the pool's queue. One that a stopping worker takes is queued again at its
// end, untouched, so that it waits for the workers to run again.
class Manager::QueuedTask : public worker::Task, public std::enable_shared_from_this<QueuedTask> {
 public:
  QueuedTask(Manager& manager, std::shared_ptr<worker::Task> task, std::string stored_key)
      : manager_(manager), task_(std::move(task)), stored_key_(std::move(stored_key)) {}
  void Start() override {
    held_ = !manager_.running_.load();
    if (!held_) task_->Start();
  }
  void Do() override {
    if (!held_) task_->Do();
  }
  void End() override {
    if (!held_) {
      task_->End();
      manager_.Forget(stored_key_);  // fetched, or failed and reported: not again
      return;
    }
    manager_.pool_.AddTask(shared_from_this());  // another worker may take it at once
  }

 private:
  Manager& manager_;
  std::shared_ptr<worker::Task> task_;
  const std::string stored_key_;  // in the queue file; empty when not kept there
  bool held_ = false;
};

namespace {

// A download's key in the queue file: its kind and its record's identifier.
std::string StoredKey(tasks::Kind kind, const std::string& id) {
  return (kind == tasks::Kind::kTrack ? "track/" : "playlistItem/") + id;
}

}  // namespace

Manager::Manager(Options options)
    : services_(std::move(options.services)),
      bus_(options.bus ? *options.bus : bus::BusInstance()),
      pool_(options.workers, chan::Mode::kUnbounded) {
  if (!options.queue_file.empty()) {
    auto store = buckets::BucketStore::Open(options.queue_file, {.bucket = "downloads"});
    if (store)
      stored_ = std::move(*store);
    else
      log::Error("could not open the download queue; downloads end with the process",
                 {{"error", store.error()}});
  }
  if (stored_) {
    auto keys = stored_->Keys();
    if (keys) {
      thread::MutexLock lock(mutex_);
      from_before_.insert(keys->begin(), keys->end());
    } else {
      log::Error("could not read the download queue", {{"error", keys.error()}});
    }
  }
  receiver_ = std::make_unique<bus::BaseReceiver>([this](const bus::Event& e) { OnEvent(e); },
                                                  &utils::ErrorLogger());
  bus_.Subscribe(
      receiver_.get(), -1,
      {bus::BusLoggedIn, bus::BusLoggedOut, bus::BusNetworkStatus, bus::BusLibraryPulled});
}

Manager::~Manager() {
  bus_.Unsubscribe(receiver_.get(), {bus::BusLoggedIn, bus::BusLoggedOut, bus::BusNetworkStatus,
                                     bus::BusLibraryPulled});
  receiver_.reset();  // handles what it already received
  running_ = false;
  pool_.WaitForDone();
}

void Manager::Start() {
  running_ = true;
  pool_.Start();
}

void Manager::Close() {
  log::Debug("downloader receive quit signal");
  running_ = false;
  pool_.SetWorkers(0);
}

void Manager::OnEvent(const bus::Event& event) {
  switch (event.type) {
    case bus::BusLoggedOut:
      running_ = false;
      pool_.SetWorkers(0);
      return;
    case bus::BusLoggedIn:
      Start();
      Resume(/*pulled=*/false);
      return;
    case bus::BusLibraryPulled:
      Resume(/*pulled=*/true);
      return;
    case bus::BusNetworkStatus: {
      const bool* up = std::any_cast<bool>(&event.data);
      if (!up) {
        log::Error(std::string("expect bool, got ") + event.data.type().name(),
                   {{"error", "unexpected data type for event " + std::to_string(event.type)}});
        return;
      }
      running_ = *up;
      pool_.SetWorkers(*up ? pool_.GetMaxWorkers() : 0);
      return;
    }
    default:
      return;
  }
}

void Manager::Queue(std::shared_ptr<worker::Task> task, std::string stored_key) {
  pool_.AddTask(std::make_shared<QueuedTask>(*this, std::move(task), std::move(stored_key)));
}

void Manager::Forget(const std::string& stored_key) {
  if (!stored_ || stored_key.empty()) return;
  thread::MutexLock lock(mutex_);
  auto held = holding_.find(stored_key);
  if (held != holding_.end() && --held->second > 0) return;  // queued again meanwhile
  if (held != holding_.end()) holding_.erase(held);
  if (Status forgotten = stored_->Delete(stored_key); !forgotten)
    log::Warn("could not remove a download from its queue", {{"error", forgotten.error()}});
}

std::string Manager::Hold(std::string key) {
  if (!stored_ || key.empty()) return {};
  thread::MutexLock lock(mutex_);
  if (Status kept = stored_->Put(key, ""); !kept) {
    log::Warn("could not keep a download in its queue", {{"error", kept.error()}});
    return {};
  }
  ++holding_[key];
  return key;
}

void Manager::Resume(bool pulled) {
  std::vector<std::string> keys;
  {
    thread::MutexLock lock(mutex_);
    keys.assign(from_before_.begin(), from_before_.end());
  }
  for (const std::string& key : keys) {
    const std::string id = key.substr(key.find('/') + 1);
    const tasks::Kind kind =
        key.starts_with("track/") ? tasks::Kind::kTrack : tasks::Kind::kPlaylistItem;
    auto task = tasks::NewNimbFileTask(services_, id, kind);
    // A sign-in after a sign-out finds the library empty until its pull has stored it.
    if (!task && task.error().is(ErrorCode::kNotFound) && !pulled) continue;
    bool held = false;
    {
      thread::MutexLock lock(mutex_);
      from_before_.erase(key);
      held = holding_.contains(key);
    }
    if (!task) {
      Forget(key);
      (void)Download({id}, kind);  // reports why
      continue;
    }
    // A download the process ended in the middle of left its file unfinished.
    cache::ItemCache* offline = services_.offline ? services_.offline() : nullptr;
    if (offline)
      offline->RemoveUnfinished(std::filesystem::path((*task)->Name()).parent_path(), started_);
    // Asked for again since the start, it is queued already.
    if (!held) Add(std::move(*task), kind, id, /*resumed=*/true);
  }
}

void Manager::Add(std::shared_ptr<tasks::NimbFileTask> task, tasks::Kind kind,
                  const std::string& id, bool resumed) {
  services_.pusher->Push("library", "fileAddedToDownload", id);
  std::string key = StoredKey(kind, task->record().Id());
  if (task->AlreadyDownloaded()) {
    services_.pusher->Push("library", "fileDownloaded", id);
    if (resumed) Forget(key);  // the process that left it had stored it whole
    return;
  }
  Queue(std::move(task), Hold(std::move(key)));
}

Manager::Queued Manager::Download(const std::vector<std::string>& ids, tasks::Kind kind) {
  Queued queued{.ids = ids};
  for (const std::string& id : ids) {
    auto task = tasks::NewNimbFileTask(services_, id, kind);
    if (!task) {
      queued.failed[id] = task.error().message();
      services_.pusher->Push("library", "fileDownloadError", id);
      continue;
    }
    Add(std::move(*task), kind, id, /*resumed=*/false);
  }
  for (const auto& [id, error] : queued.failed)
    log::Error("download track '" + id + "' error: " + error);
  return queued;
}

std::vector<std::string> Manager::Delete(const std::vector<std::string>& ids, tasks::Kind kind) {
  std::vector<std::string> handled;
  for (const std::string& id : ids) {
    auto task = tasks::NewDeleteLocalFileTask(services_, id, kind);
    if (!task) {
      log::Debug("could not delete cache item: " + task.error().message());
      continue;
    }
    log::Debug("started deleting a local file");
    (*task)->Do();
    (*task)->End();
    handled.push_back(id);
  }
  return handled;
}

Status Manager::DownloadURL(const std::string& url) {
  std::string scheme = url.substr(0, url.find(':'));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (url.find("://") == std::string::npos || (scheme != "http" && scheme != "https"))
    return Fail("only http and https addresses can be downloaded", ErrorCode::kInvalidArgument);
  // What a request line cannot carry: cut or split, the address fetched would be another.
  if (url.find_first_of(std::string_view("\0\r\n ", 4)) != std::string::npos)
    return Fail("an address with a NUL, CR, LF or space cannot be downloaded",
                ErrorCode::kInvalidArgument);
  // Refused at once when no request can be made, rather than queued to fail out of sight.
  if (Status ready = services_.http->Ready(); !ready)
    return Fail(ready.error().wrap("could not download " + url));
  Queue(std::make_shared<tasks::Task>(*services_.http, url, "", services_.idle_timeout));
  return {};
}

namespace {
constinit utils::ProcessInstance<Manager> process_manager;
}

Manager* NewManager(Options options) {
  return *process_manager.Make(
      [&] { return std::unique_ptr<Manager>(new Manager(std::move(options))); });
}

Manager* ManagerInstance() { return process_manager.Get(); }

}  // namespace pellar::download
