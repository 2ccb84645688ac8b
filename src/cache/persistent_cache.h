#pragma once
// The offline cache: the complete copies of cloud tracks that the user downloads for offline
// play, in the download folder (the setting "downloadDirectory"). Items are keyed by the cloud
// file item identifier, "_" and the record's identifier in hexadecimal. When the setting
// changes, the cache reopens itself at the new folder (nothing is moved; the old folder's
// items are no longer listed) and announces BusPersistentCacheMoved. Records whose files are
// gone are forgotten at opening and after every move.
//
//   cache::ItemCache& items = offline->Current();
//   if (auto item = items.GetItem(key); item && item->IsFullyCached()) play(item->Path());
//
// Safe from any thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cache/item_cache.h"
#include "lib/bus/base_receiver.h"
#include "lib/bus/bus.h"
#include "lib/errors/error.h"
#include "lib/thread/mutex.h"

namespace pellar::cache {

class PersistentCache {
 public:
  struct Options {
    std::filesystem::path root;
    // The folders of the other caches: never taken as the download folder, since two caches
    // in one folder would share one metadata store.
    std::vector<std::filesystem::path> refused;
    // The download folder as the settings store holds it now, read again at every
    // BusSettingsChanged; without it the folder changes only through SetPath.
    std::function<std::string()> current_folder;
    bus::Bus* bus = nullptr;  // the process-wide bus when null
  };

  // Opens the item cache at root (used as given), forgets the records whose files are gone
  // and follows BusSettingsChanged. Fails for an empty or refused folder.
  static Result<std::unique_ptr<PersistentCache>> Open(Options options);
  ~PersistentCache();
  PersistentCache(const PersistentCache&) = delete;
  PersistentCache& operator=(const PersistentCache&) = delete;

  // The item cache of the current folder. The reference stays valid while the offline cache
  // lives; once the folder has moved, or after Close, the cache it names fails every
  // operation with "cache is closed" (those without an error result find nothing).
  ItemCache& Current();
  std::filesystem::path GetPath();

  // Reopens the cache at root and announces BusPersistentCacheMoved. An empty or refused
  // folder changes nothing; a folder that cannot be opened leaves the cache closed until a
  // later SetPath succeeds.
  Status SetPath(const std::filesystem::path& root);
  // Forgets every record whose file does not exist.
  Status Cleanup();
  // Ends the event handling and closes the current item cache.
  Status Close();

 private:
  explicit PersistentCache(Options options);
  Status CheckFolder(const std::filesystem::path& root) const;
  static Status Cleanup(ItemCache& items);
  void OnEvent(const bus::Event& event);
  void StopReceiving();

  const std::vector<std::filesystem::path> refused_;
  const std::function<std::string()> current_folder_;
  bus::Bus& bus_;
  thread::SharedMutex mu_;
  ItemCache* current_ GUARDED_BY(mu_) = nullptr;
  // Every cache opened so far, the current one last: callers may still hold the old ones.
  std::vector<std::unique_ptr<ItemCache>> opened_ GUARDED_BY(mu_);
  std::unique_ptr<bus::BaseReceiver> receiver_;
};

// The process-wide offline cache. The first call builds it (later calls return the first
// call's outcome); `current_folder` reads the settings' download folder.
Result<PersistentCache*> NewPersistentCache(const std::filesystem::path& root,
                                            std::vector<std::filesystem::path> refused,
                                            std::function<std::string()> current_folder);
// The process-wide offline cache; null until NewPersistentCache built it.
PersistentCache* PersistentCacheInstance();

}  // namespace pellar::cache
