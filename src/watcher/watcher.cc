/*
 * Keeps one entry per added path, a notifier with its handler, and one forwarding task per entry
 * that calls the handler for each event until the notifier is closed. Add walks the tree and
 * registers every folder with the entry's notifier before starting its task; CloseEntry removes
 * the entry and closes the notifier, which ends the task. The task count under the mutex lets the
 * destructor wait until every task has left. Settings changes switch watching on from the
 * configured list or off by closing every entry.
 */
#include "watcher/watcher.h"

#include <system_error>

#include "lib/log/log.h"
#include "lib/utils/logger.h"
#include "lib/utils/process_instance.h"
#include "lib/utils/safe_start.h"
#include "upload/manager.h"

namespace pellar::watcher {
namespace {

namespace fs = std::filesystem;

// Every folder of the tree, the root first; links to folders are not entered.
Status WalkFolders(const fs::path& root, const std::function<Status(const fs::path&)>& visit) {
  std::error_code ec;
  // symlink_status, so a root that is a link to a folder is refused.
  if (!fs::is_directory(fs::symlink_status(root, ec)))
    return Fail("lstat " + root.string() + ": " + (ec ? ec.message() : "not a folder"));
  // A stack, so folders are visited depth first; the root is visited before any child is read.
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    const fs::path folder = std::move(pending.back());
    pending.pop_back();
    if (Status visited = visit(folder); !visited) return visited;
    // The first read error stops this folder's listing and is returned after the loop.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code status_ec;
      // An entry whose type cannot be read is skipped without failing the walk.
      if (it->is_directory(status_ec) && !it->is_symlink(status_ec)) pending.push_back(it->path());
    }
    if (ec) return Fail("read " + folder.string() + ": " + ec.message());
  }
  return {};
}

}  // namespace

Watcher::Watcher(WatcherOptions options)
    : options_(std::move(options)), bus_(options_.bus ? *options_.bus : bus::BusInstance()) {
  if (!options_.add_files) {
    options_.add_files = [](const std::vector<std::string>& paths,
                            library::UploadItemPriority priority) {
      // With no upload manager in the process the paths are dropped.
      if (upload::Manager* manager = upload::CurrentUploadManager())
        manager->AddFiles(paths, priority);
    };
  }
  receiver_ = std::make_unique<bus::BaseReceiver>([this](const bus::Event& e) { OnEvent(e); },
                                                  &utils::ErrorLogger());
  bus_.Subscribe(receiver_.get(), -1, {bus::BusSettingsChanged});
}

Watcher::~Watcher() {
  // Unsubscribed first so no settings event can reach OnEvent during teardown.
  bus_.Unsubscribe(receiver_.get(), {bus::BusSettingsChanged});
  receiver_.reset();
  thread::MutexLock lock(mu_);
  // Stops Add from creating entries whose tasks the wait below would miss.
  closing_ = true;
  // Closing each notifier makes its Next return nothing, so its forwarding task ends.
  for (auto& [path, item] : watchers_) (void)item.notifier->Close();
  watchers_.clear();
  while (forwarding_ != 0) forwarding_ended_.Wait(mu_);
}

void Watcher::OnEvent(const bus::Event& event) {
  // Without a way to read the settings, settings changes are ignored.
  if (event.type != bus::BusSettingsChanged || !options_.watch_folders) return;
  const settings::WatchFolders watch = options_.watch_folders();
  if (!watch.enabled) {
    // A copy of the keys, because CloseEntry takes the mutex itself.
    for (const std::string& path : Watched()) {
      if (Status closed = CloseEntry(path); !closed)
        log::Error("could not close watcher for directory " + path, {{"error", closed.error()}});
    }
    return;
  }
  {
    thread::MutexLock lock(mu_);
    if (!watchers_.empty()) return;  // a changed list counts after switching off and on
  }
  for (const std::string& folder : watch.folders) {
    if (Status added = Add(folder); !added)
      log::Error("could not folder " + folder + " for watch", {{"error", added.error()}});
  }
}

Status Watcher::Add(const fs::path& path, Handler handler) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return Fail("could not make path absolute: " + ec.message());
  const std::string key = absolute.string();
  std::shared_ptr<Notifier> notifier;
  bool created = false;
  {
    thread::MutexLock lock(mu_);
    if (closing_) return Fail("the folder watcher is closed", ErrorCode::kClosed);
    // A path added again keeps its notifier and handler; the handler passed in is discarded.
    if (auto it = watchers_.find(key); it != watchers_.end()) {
      notifier = it->second.notifier;
      handler = it->second.handler;
    } else {
      auto made = Notifier::New();
      if (!made) {
        log::Error("could not create new watcher", {{"error", made.error()}});
        return std::unexpected(made.error());
      }
      notifier = std::move(*made);
      if (!handler)
        handler = [this](const Event& e, const std::optional<Error>& err) {
          DefaultHandler(e, err);
        };
      // Stored before the walk, so a concurrent Add of the same path reuses this entry.
      watchers_[key] = {notifier, handler};
      created = true;
    }
  }
  Status walked =
      WalkFolders(absolute, [&](const fs::path& folder) { return notifier->Add(folder); });
  // A failed walk of an existing entry leaves it in place, with the folders added before the
  // failure still watched.
  if (!walked && created) {
    // Nothing of the tree could be watched for sure: no entry is kept for it.
    (void)CloseEntry(key);
    return walked;
  }
  // One forwarding task per notifier, started with it.
  if (created) {
    {
      thread::MutexLock lock(mu_);
      // Counted before the task starts so the destructor cannot finish before the task ends.
      ++forwarding_;
    }
    // The task holds its own notifier reference, so the notifier outlives the entry's removal.
    utils::SafeStart([this, notifier, handler] { Forward(notifier, handler); },
                     &utils::ErrorLogger());
  }
  return walked;
}

void Watcher::Forward(std::shared_ptr<Notifier> notifier, Handler handler) {
  // An error does not end the loop; only a closed notifier does.
  while (auto next = notifier->Next()) {
    if (*next) {
      handler(**next, std::nullopt);
    } else {
      handler(Event{}, next->error());
    }
  }
  thread::MutexLock lock(mu_);
  --forwarding_;
  // Wakes the destructor waiting for the count to reach zero.
  forwarding_ended_.NotifyAll();
}

Status Watcher::Remove(const std::string& path) { return CloseEntry(path); }

Status Watcher::CloseEntry(const std::string& path) {
  std::shared_ptr<Notifier> notifier;
  {
    thread::MutexLock lock(mu_);
    auto it = watchers_.find(path);
    if (it == watchers_.end()) return {};
    notifier = std::move(it->second.notifier);
    watchers_.erase(it);
  }
  // Closed outside the lock; the forwarding task notices and ends on its own.
  return notifier->Close();
}

std::vector<std::string> Watcher::Watched() const {
  thread::MutexLock lock(mu_);
  std::vector<std::string> paths;
  for (const auto& [path, item] : watchers_) paths.push_back(path);
  return paths;
}

void Watcher::DefaultHandler(const Event& event, const std::optional<Error>& error) {
  if (error) {
    log::Error("received folder watcher error event", {{"error", *error}});
    return;
  }
  log::Debug("received folder watcher event: " + event.name);
  if (event.op & kCreate) {
    std::error_code ec;
    // symlink_status, so a link to a folder is queued but not watched.
    const fs::file_status status = fs::symlink_status(event.name, ec);
    // Success by default: a new file is queued at once, while a new folder is queued only after
    // Add has watched it.
    Status added;
    if (ec) {
      added = Fail(ec.message());
    } else if (fs::is_directory(status)) {
      added = Add(event.name);
    }
    if (!added) {
      log::Error("could not add new folder", {{"error", added.error()}});
    } else {
      options_.add_files({event.name}, library::UploadItemPriorityWatched);
    }
  }
  if (event.op & kRemove) {
    // Only a path that is itself an entry key has a notifier to close; for a removed file nothing
    // is found and no error results.
    if (Status closed = CloseEntry(event.name); !closed)
      log::Error("could not remove folder", {{"error", closed.error()}});
  }
}

Watcher& New(WatcherOptions options) {
  // constinit, so the holder is set up before any dynamic initialisation can call New.
  constinit static utils::ProcessInstance<Watcher> instance;
  return **instance.Make([&] { return std::unique_ptr<Watcher>(new Watcher(std::move(options))); });
}

}  // namespace pellar::watcher
