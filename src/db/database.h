#pragma once
// The database root: owns the library file's driver and the library service over it, starts
// and stops the library sync with the account, re-marks offline copies when the offline cache
// moves, and tells the bus when a pull has stored the cloud's records (BusLibraryPulled).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cache/item_cache.h"
#include "db/driver/driver.h"
#include "db/library/library.h"
#include "db/unsent_changes.h"
#include "interfaces/pusher.h"
#include "interfaces/sync.h"
#include "lib/bus/base_receiver.h"
#include "lib/thread/mutex.h"

namespace pellar::db {

// Builds the library sync for the library file's folder. The manager returned is kept even
// with an error, which is reported; so is an error told to `failed`, by a sync that returned
// before it had connected.
// The sync tells `marks` of the records its pulls store.
using NewSyncManagerFunc =
    std::function<std::pair<std::unique_ptr<interfaces::SyncManager>, Status>(
        const std::filesystem::path& folder, interfaces::TokenClient* token_client,
        interfaces::OfflineMarker* marks, std::function<void(const Error&)> failed)>;

// What the database works with besides its file; absent members get stand-ins that do nothing.
struct Services {
  NewSyncManagerFunc new_sync_manager;
  interfaces::SyncDataStore* sync_data = nullptr;
  // The offline cache, null while there is none.
  std::function<cache::ItemCache*()> offline_cache;
  interfaces::Pusher* pusher = nullptr;
  // How long Close and a sign-out wait for the sync to leave the database.
  std::chrono::milliseconds close_wait{5000};
  // The signed-in user's identifier, read at each sign-in; none: one user for all.
  std::function<std::string()> user;
  // How long a sign-out gives the changes still queued to reach the cloud; those left are
  // kept for the user's next sign-in.
  std::chrono::milliseconds sign_out_wait{10000};
};

class Database final : private interfaces::OfflineMarker {
 public:
  // Works over the library (whose tables exist), builds the sync for the library file's
  // folder and follows sign-in, sign-out and a moved offline cache on its own receiver thread.
  // A sign-out first gives the queued changes time to reach the cloud ("library.signOutWaiting"
  // tells the interface how many, "library.signOutDone" how many were kept), keeps those left
  // in the folder's "unsent-changes" and then empties the library; the first pull after the
  // same user's next sign-in queues them again.
  Database(library::Library library, const std::filesystem::path& folder,
           interfaces::TokenClient* token_client, Services services);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Stops the sync and waits (bounded) for it to leave the database, then closes the driver;
  // later uses of the library fail with "database is closed". Once only.
  Status Close();

  const library::Library& Library() const { return library_; }

 private:
  void HandleEvent(const bus::Event& event);
  void SignOut();
  std::string User();
  // "could not create SyncManager", logged and shown.
  void SyncFailed(const Error& error);
  void MarkDownloaded();
  // A sign-in marks what is stored at once, and again once its first pull has stored the
  // cloud's records (a sign-in after a sign-out finds the tables empty); a page with an
  // offline copy among its records is marked as soon as it is stored.
  void PageStored(const std::vector<std::string>& keys) override;
  void PullDone() override;

  Services services_;
  library::Library library_;
  std::unique_ptr<interfaces::SyncManager> sync_manager_;
  interfaces::NullSyncDataStore null_sync_data_;
  interfaces::NullPusher null_pusher_;
  std::unique_ptr<bus::BaseReceiver> receiver_;
  thread::Mutex close_mutex_;
  bool closed_ GUARDED_BY(close_mutex_) = false;
  std::atomic<bool> marks_after_pull_ = false;    // set by a sign-in, taken by its first pull
  std::atomic<bool> restore_after_pull_ = false;  // the same for the unsent changes
  UnsentChanges unsent_;
  thread::Mutex user_mutex_;
  std::string user_ GUARDED_BY(user_mutex_);  // of the last sign-in
};

// The process's one database on the library file `path`, built by the first call (the
// process ends with "could not create db ORM" when the file cannot be opened); later calls
// return it whatever their arguments.
Database& New(const std::filesystem::path& path, interfaces::TokenClient* token_client,
              Services services = {});

}  // namespace pellar::db
