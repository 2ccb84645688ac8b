#pragma once
// The folder watcher: follows the folders of the setting "watchFolders" and hands every file
// or folder that appears in them to the upload manager, which keeps the audio files. Nothing
// is watched until the first BusSettingsChanged; then every configured tree is watched while
// the setting is on, each with one notifier and one forwarding task, and a folder created in
// a watched tree gets a notifier of its own. Symbolic links to folders are not followed.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/settings.h"
#include "db/library/queues.pb.h"
#include "lib/bus/base_receiver.h"
#include "lib/bus/bus.h"
#include "lib/thread/mutex.h"
#include "watcher/notifier.h"

namespace pellar::watcher {

// Called with each event of a notifier, or with an empty event and the notifier's error.
using Handler = std::function<void(const Event&, const std::optional<Error>&)>;

struct WatcherOptions {
  // The watch settings as the settings store holds them now.
  std::function<settings::WatchFolders()> watch_folders;
  // Queues paths for upload; the process's upload manager when not set.
  std::function<void(const std::vector<std::string>&, library::UploadItemPriority)> add_files;
  bus::Bus* bus = nullptr;  // the process-wide bus when null
};

class Watcher {
 public:
  explicit Watcher(WatcherOptions options);
  // Closes every notifier and waits for the forwarding tasks to end.
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Watches the tree under the path (made absolute) with a notifier of its own, reporting to
  // `handler` (DefaultHandler when none). A path watched already keeps its notifier and
  // handler, its tree walked again. The first failure of the walk is returned; a new entry
  // whose walk failed is not kept.
  Status Add(const std::filesystem::path& path, Handler handler = nullptr);
  // Closes the notifier of the path exactly as it was added; no error when there is none.
  Status Remove(const std::string& path);
  // The paths that have a notifier, in order.
  std::vector<std::string> Watched() const;

  // Created paths are queued with priority 1 (a created folder is watched first); a removed
  // path that has a notifier loses it.
  void DefaultHandler(const Event& event, const std::optional<Error>& error);

 private:
  struct Item {
    std::shared_ptr<Notifier> notifier;
    Handler handler;
  };
  void OnEvent(const bus::Event& event);
  void Forward(std::shared_ptr<Notifier> notifier, Handler handler);
  // Closes and forgets the notifier of the path, if any.
  Status CloseEntry(const std::string& path);

  WatcherOptions options_;
  bus::Bus& bus_;
  mutable thread::Mutex mu_;
  thread::CondVar forwarding_ended_;
  std::map<std::string, Item> watchers_ GUARDED_BY(mu_);
  bool closing_ GUARDED_BY(mu_) = false;
  int forwarding_ GUARDED_BY(mu_) = 0;  // tasks running
  std::unique_ptr<bus::BaseReceiver> receiver_;
};

// The process-wide watcher; the first call builds it and subscribes it to BusSettingsChanged.
Watcher& New(WatcherOptions options);

}  // namespace pellar::watcher
