#include "upload/manager.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <system_error>
#include <thread>

#include "account/info.h"
#include "filetype/filetype.h"
#include "lib/log/log.h"
#include "lib/utils/file.h"
#include "lib/utils/logger.h"
#include "lib/utils/safe_start.h"
#include "qozcloud/account_follower.h"
#include "upload/namer.h"

namespace pellar::upload {
namespace {

namespace fs = std::filesystem;

// The first given folder whose text begins the path's, else the path's own folder.
std::string RootDir(const std::string& path, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders)
    if (path.starts_with(folder)) return folder;
  return fs::path(path).parent_path().string();
}

}  // namespace

size_t PreparedAhead() { return 2 * std::max(2u, std::thread::hardware_concurrency()); }

// The preparation of one taken row, run by a preparer.
struct Manager::Preparation final : worker::Task {
  Preparation(Manager& manager, library::UploadItem row) : manager(manager), row(std::move(row)) {}
  void Start() override {}
  void Do() override { task.set_value(manager.PrepareRow(std::move(row))); }
  void End() override {}

  Manager& manager;
  library::UploadItem row;
  std::promise<std::shared_ptr<upload::Task>> task;
};

Manager::Manager(ManagerOptions options)
    : options_(std::move(options)),
      services_{.storage = options_.storage,
                .library = options_.library,
                .artwork = options_.artwork,
                .pusher = options_.pusher,
                .http = options_.http,
                .chunk_retry_wait = options_.chunk_retry_wait,
                .record = [this](std::shared_ptr<Task> task) { Record(std::move(task)); }},
      pool_(options_.workers),
      preparers_(std::max(1u, std::thread::hardware_concurrency()), chan::Mode::kUnbounded),
      bus_(options_.bus ? *options_.bus : bus::BusInstance()),
      ctx_(Context::WithCancel(Context::Background())) {
  // Rows a run left uploading (it was killed) would stay so until a Start; no upload is under
  // way yet, so they are queued again.
  if (Status requeued = options_.library->RequeueUploadingItems(); !requeued)
    log::Error("could not queue again the uploads left under way", {{"error", requeued.error()}});
  preparers_.Start();
  recorder_ = std::jthread([this](std::stop_token stop) { RunRecorder(stop); });
  receiver_ = std::make_unique<bus::BaseReceiver>([this](const bus::Event& e) { OnEvent(e); },
                                                  &utils::ErrorLogger());
  bus_.Subscribe(receiver_.get(), 1, {bus::BusLoggedIn, bus::BusLoggedOut, bus::BusNetworkStatus});
}

Manager::~Manager() {
  bus_.Unsubscribe(receiver_.get(), {bus::BusLoggedIn, bus::BusLoggedOut, bus::BusNetworkStatus});
  receiver_.reset();
  closing_ = true;
  pool_.SetWorkers(0);
  CurrentContext().Cancel();
  {
    // A trigger waiting for a worker holds its row: one worker takes the task, whose run ends
    // at once on the cancelled context.
    thread::MutexLock lock(mu_);
    while (background_ > 0) {
      if (in_progress_) pool_.SetWorkers(1);
      changed_.WaitFor(mu_, std::chrono::milliseconds(50));
    }
  }
  pool_.WaitForDone();
  preparers_.WaitForDone();  // no feeder waits for a preparation any more
  // What the last tasks ended with is written before the manager goes.
  recorder_.request_stop();
  recorder_.join();
}

Context Manager::CurrentContext() const {
  thread::ReaderLock lock(ctx_mu_);
  return ctx_;
}

void Manager::OnEvent(const bus::Event& event) {
  switch (event.type) {
    case bus::BusLoggedIn:
      // The storage client learns the account from the same event; take it from here too, so
      // the first trigger does not find the client still signed out.
      if (const auto* info = std::any_cast<account::Info>(&event.data);
          info && !info->cloud_token.empty() && !options_.storage->IsLoggedIn()) {
        options_.storage->SetAccountData(qozcloud::AccountOf(*info));
      }
      Start();
      break;
    case bus::BusLoggedOut:
      Stop();
      break;
    case bus::BusNetworkStatus:
      if (const bool* up = std::any_cast<bool>(&event.data)) {
        *up ? Start() : Stop();
      } else {
        log::Error(std::string("expect bool, got ") + event.data.type().name());
      }
      break;
    default:
      break;
  }
}

void Manager::Start() {
  {
    // Not between a trigger's taking of a row and its holding it.
    thread::MutexLock handing_out(acquire_mu_);
    std::vector<int64_t> held;
    {
      thread::MutexLock lock(mu_);
      held.assign(held_.begin(), held_.end());
    }
    if (Status reset = options_.library->ResetStackedUploadItems(held); !reset)
      log::Error("could not reset stacked upload items", {{"error", reset.error()}});
    running_ = true;
  }
  pool_.Start();
  // In the background: a trigger may wait for a free worker, and the bus thread that runs
  // Start must stay free for the Stop that frees one.
  Trigger();
}

void Manager::Stop() {
  {
    thread::MutexLock handing_out(acquire_mu_);
    running_ = false;
  }
  pool_.SetWorkers(0);
  CancelTasks();
}

void Manager::CancelTasks() {
  CurrentContext().Cancel();
  std::this_thread::sleep_for(options_.cancel_pause);
  thread::WriterLock lock(ctx_mu_);
  ctx_ = Context::WithCancel(Context::Background());
}

Status Manager::ClearQueue(bool erroneous_only) {
  if (!erroneous_only) CancelTasks();
  return options_.library->DeleteUploadItems(erroneous_only);
}

Status Manager::DeleteItem(int64_t id) { return options_.library->DeleteUploadItem(id); }

void Manager::SendData() {
  std::unique_ptr<driver::Cursor> rows = options_.library->UploadItems();
  while (rows->Next()) {
    library::UploadItem row;
    if (Status decoded = rows->Decode(row); !decoded) {
      log::Error("could not decode upload item", {{"error", decoded.error()}});
      continue;
    }
    if (options_.pusher) PushItem(*options_.pusher, row);
  }
  rows->Close();
}

void Manager::AddFiles(const std::vector<std::string>& paths,
                       library::UploadItemPriority priority) {
  std::vector<std::string> folders;
  {
    Namer namer(kNamingBatch,
                [this](std::vector<library::UploadItem>& named) { QueueNamed(named); });
    for (const std::string& path : paths) {
      const Context ctx = CurrentContext();
      if (ctx.Done()) {
        log::Debug("adding files has been canceled (lvl:1): " + ctx.Err()->message());
        break;
      }
      if (path.empty()) continue;
      if (utils::IsDir(path)) folders.push_back(path);
      Walk(path, folders, priority, ctx, namer);
    }
    namer.Finish();  // what was walked is queued, also after a cancellation
  }
  Trigger();
}

void Manager::Walk(const fs::path& path, const std::vector<std::string>& folders,
                   library::UploadItemPriority priority, const Context& ctx, Namer& namer) {
  // The walk keeps its own stack, in name order, so deep trees cost no recursion.
  std::vector<fs::path> pending{path};
  while (!pending.empty()) {
    if (ctx.Done()) {
      log::Debug("adding files has been canceled (lvl:2): " + ctx.Err()->message());
      return;
    }
    const fs::path current = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(current, ec);
    if (ec) continue;  // vanished or unreadable
    if (utils::IsHiddenOrSystem(current)) continue;
    if (fs::is_directory(status)) {
      std::vector<fs::path> children;
      for (fs::directory_iterator it(current, ec), end; !ec && it != end; it.increment(ec))
        children.push_back(it->path());
      std::ranges::sort(children, std::greater<>{});  // popped in ascending order
      for (fs::path& child : children) pending.push_back(std::move(child));
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    const auto size = fs::file_size(current, ec);
    if (ec) continue;
    if (!filetype::IsQueueable(current.filename().string())) {
      // Skipped: no row, no push; the log says why when it may be audio.
      if (auto why = filetype::NotQueuedReason(current.filename().string(), current == path))
        log::Warn("upload: " + current.string() +
                  " is not taken: " + std::string(filetype::kNotSupported) + ", " + *why);
      continue;
    }
    library::UploadItem row;
    row.set_file_path(current.string());
    row.set_file_size(static_cast<int64_t>(size));
    row.set_root_dir(RootDir(current.string(), folders));
    row.set_priority(priority);
    namer.Add(std::move(row));
  }
}

void Manager::QueueNamed(std::vector<library::UploadItem>& batch) {
  // The batch's rows go in together; a failed insert adds none, and they are tried one by one.
  std::vector<Status> added = options_.library->AddUploadItems(batch);
  for (size_t i = 0; i < batch.size(); ++i) {
    if (!added[i]) {
      log::Error("could not add upload item (" + batch[i].file_path() + ")",
                 {{"error", added[i].error()}});
    } else if (options_.pusher) {
      PushItem(*options_.pusher, batch[i]);
    }
  }
  Trigger();  // uploads begin while the walk goes on
}

void Manager::Trigger() {
  if (closing_) return;
  {
    thread::MutexLock lock(mu_);
    ++background_;
  }
  utils::SafeStart(
      [this] {
        RunTrigger();
        thread::MutexLock lock(mu_);
        --background_;
        changed_.NotifyAll();
      },
      &utils::ErrorLogger());
}

void Manager::RunTrigger() {
  if (closing_ || !options_.storage->IsLoggedIn()) return;
  again_ = true;
  // One feeder at a time; one that is running looks again before it ends.
  while (again_ && !in_progress_.exchange(true)) {
    again_ = false;
    Feed();
    in_progress_ = false;
  }
}

std::vector<library::UploadItem> Manager::Acquire(size_t count) {
  thread::MutexLock handing_out(acquire_mu_);
  if (!running_ || closing_) return {};
  auto rows = options_.library->AcquireUploadItems(static_cast<int64_t>(count));
  if (!rows) {
    if (!options_.library->Driver().IsNotFoundErr(rows.error()))
      log::Error("can't acquire upload item: " + rows.error().message());
    return {};
  }
  thread::MutexLock lock(mu_);
  for (const library::UploadItem& row : *rows) held_.insert(row.id());
  return std::move(*rows);
}

std::shared_ptr<Task> Manager::PrepareRow(library::UploadItem row) {
  auto file = File::Prepare(row.file_path(), options_.chunk_size);
  if (!file) {
    row.set_error(file.error().message());
    row.set_retries(row.retries() + 1);
    row.set_status(library::UploadItemStatusFailed);
    if (Status saved = options_.library->Driver().Save(row); !saved)
      log::Error("could not update upload item", {{"error", saved.error()}});
    if (options_.pusher) PushItem(*options_.pusher, row);
    Release(row.id());
    return nullptr;
  }
  file->upload_item_id = row.id();
  file->cue_is_priority = options_.cue_is_priority ? options_.cue_is_priority() : true;
  const int64_t id = row.id();
  auto task = std::make_shared<Task>(CurrentContext(), std::move(*file), services_,
                                     [this, id] { Release(id); });
  task->Prepare();
  return task;
}

void Manager::Unhand(const library::UploadItem& row) {
  library::UploadItem queued = row;
  queued.set_status(library::UploadItemStatusQueued);
  if (Status saved = options_.library->Driver().Save(queued); !saved)
    log::Error("could not update upload item", {{"error", saved.error()}});
  Release(row.id());
}

void Manager::Feed() {
  // The feeder takes rows and starts their preparation; a hander a worker hands the prepared
  // tasks out, in the order taken. A worker that ends its task finds the next one offered
  // already, and a taking that waits for the database (outcomes being written) holds no worker
  // up while tasks are ahead.
  chan::Channel<Ahead> ahead(chan::Mode::kUnbounded);
  chan::Channel<bool> taken(chan::Mode::kUnbounded);  // one a task a hander took from `ahead`
  std::atomic<bool> stopped{false};
  std::vector<std::jthread> handers;
  for (uint32_t i = 0; i < std::max(1u, options_.workers); ++i)
    handers.emplace_back([&] { HandOut(ahead, taken, stopped); });
  const size_t most = PreparedAhead();
  size_t queued = 0;  // in `ahead`, or being handed
  bool left = true;
  for (;;) {
    while (taken.TryReceive()) --queued;
    if (stopped) break;
    if (!left && again_.exchange(false)) left = true;  // rows were queued meanwhile
    if (left && queued <= most / 2) {
      std::vector<library::UploadItem> rows = Acquire(most - queued);
      left = !rows.empty();
      for (library::UploadItem& row : rows) {
        auto preparation = std::make_shared<Preparation>(*this, row);
        auto task = preparation->task.get_future();
        preparers_.AddTask(std::move(preparation));
        ahead.Send({std::move(row), std::move(task)});
        ++queued;
      }
      continue;
    }
    if (queued == 0) break;  // nothing left to take, nothing ahead
    if (taken.Receive()) --queued;
  }
  ahead.Close();
  handers.clear();  // joined, once they have handed out or put back what is ahead
}

void Manager::HandOut(chan::Channel<Ahead>& ahead, chan::Channel<bool>& taken,
                      std::atomic<bool>& stopped) {
  while (std::optional<Ahead> next = ahead.Receive()) {
    std::shared_ptr<Task> task = next->task.get();
    if (!task) {  // failed and saved: it may be taken again
      again_ = true;
    } else {
      bool handing = false;
      {
        thread::MutexLock handing_out(acquire_mu_);
        handing = running_ && !closing_;
      }
      if (!handing) stopped = true;
      if (stopped) {
        // Stopped: what was taken goes back untouched.
        task.reset();
        Unhand(next->row);
      } else {
        task->SetContext(CurrentContext());
        if (options_.pusher) PushItem(*options_.pusher, next->row);
        pool_.AddTask(std::move(task));  // waits for a free worker
      }
    }
    taken.Send(true);
  }
}

void Manager::Release(int64_t row_id) {
  thread::MutexLock lock(mu_);
  held_.erase(row_id);
  changed_.NotifyAll();
}

void Manager::Record(std::shared_ptr<Task> task) {
  thread::MutexLock lock(record_mu_);
  ended_.push_back(std::move(task));
  record_changed_.NotifyAll();
}

void Manager::RunRecorder(std::stop_token stop) {
  for (;;) {
    std::vector<std::shared_ptr<Task>> ended;
    {
      thread::MutexLock lock(record_mu_);
      while (ended_.empty() && record_changed_.Wait(record_mu_, stop)) {
      }
      if (ended_.empty()) return;  // stopped with nothing left
      // Outcomes that end close together share a commit: a commit of one file writes nearly
      // as many pages as one of many, and the writer lock is held the fewer times.
      const auto until = std::chrono::steady_clock::now() + kRecordGather;
      while (ended_.size() < kRecordBatch && record_changed_.WaitUntil(record_mu_, stop, until)) {
      }
      const size_t n = std::min(ended_.size(), kRecordBatch);
      ended.assign(std::make_move_iterator(ended_.begin()),
                   std::make_move_iterator(ended_.begin() + static_cast<long>(n)));
      ended_.erase(ended_.begin(), ended_.begin() + static_cast<long>(n));
    }
    // Those that ended while the last batch was written go in together.
    std::vector<library::UploadOutcome> outcomes;
    outcomes.reserve(ended.size());
    for (const auto& task : ended) outcomes.push_back(task->Outcome());
    std::vector<Result<library::UploadItem>> rows =
        options_.library->FinishUploads(std::move(outcomes));
    bool failed = false;
    for (size_t i = 0; i < ended.size(); ++i) {
      failed |= rows[i] && rows[i]->status() == library::UploadItemStatusFailed;
      ended[i]->Recorded(rows[i]);
    }
    // A failed row may be handed out again: the feeder looks for it.
    if (failed) Trigger();
  }
}

void Manager::WaitIdle() {
  thread::MutexLock lock(mu_);
  while (background_ != 0 || !held_.empty()) changed_.Wait(mu_);
}

namespace {
thread::Mutex instance_mu;
Manager* instance GUARDED_BY(instance_mu) = nullptr;
}  // namespace

Manager& NewManager(ManagerOptions options) {
  thread::MutexLock lock(instance_mu);
  if (!instance) instance = new Manager(std::move(options));  // lives until the process ends
  return *instance;
}

Manager* CurrentUploadManager() {
  thread::MutexLock lock(instance_mu);
  return instance;
}

}  // namespace pellar::upload
