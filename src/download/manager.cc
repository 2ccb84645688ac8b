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
  QueuedTask(Manager& manager, std::shared_ptr<worker::Task> task)
      : manager_(manager), task_(std::move(task)) {}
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
      return;
    }
    manager_.pool_.AddTask(shared_from_this());  // another worker may take it at once
  }

 private:
  Manager& manager_;
  std::shared_ptr<worker::Task> task_;
  bool held_ = false;
};

Manager::Manager(Options options)
    : services_(std::move(options.services)),
      bus_(options.bus ? *options.bus : bus::BusInstance()),
      pool_(options.workers, chan::Mode::kUnbounded) {
  receiver_ = std::make_unique<bus::BaseReceiver>([this](const bus::Event& e) { OnEvent(e); },
                                                  &utils::ErrorLogger());
  bus_.Subscribe(receiver_.get(), -1, {bus::BusLoggedIn, bus::BusLoggedOut, bus::BusNetworkStatus});
}

Manager::~Manager() {
  bus_.Unsubscribe(receiver_.get(), {bus::BusLoggedIn, bus::BusLoggedOut, bus::BusNetworkStatus});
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
  switch (event.Type) {
    case bus::BusLoggedOut:
      running_ = false;
      pool_.SetWorkers(0);
      return;
    case bus::BusLoggedIn:
      Start();
      return;
    case bus::BusNetworkStatus: {
      const bool* up = std::any_cast<bool>(&event.Data);
      if (!up) {
        log::Error(std::string("expect bool, got ") + event.Data.type().name(),
                   {{"error", "unexpected data type for event " + std::to_string(event.Type)}});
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

void Manager::Queue(std::shared_ptr<worker::Task> task) {
  pool_.AddTask(std::make_shared<QueuedTask>(*this, std::move(task)));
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
    services_.pusher->Push("library", "fileAddedToDownload", id);
    if ((*task)->AlreadyDownloaded()) {
      services_.pusher->Push("library", "fileDownloaded", id);
      continue;
    }
    Queue(std::move(*task));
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
