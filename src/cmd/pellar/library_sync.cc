/*
 * Supplies two pieces of the library sync for start-up. One is a closure that builds a sync
 * manager for a given database folder; the other opens the cursor store in that folder.
 */
#include "cmd/pellar/library_sync.h"

#include "db/sync/data/store.h"
#include "db/sync/manager.h"

namespace pellar::startup {

db::NewSyncManagerFunc SyncManagerBuilder(const std::string& api_address,
                                          const std::string& certs_address,
                                          const std::string& extra_roots_pem,
                                          interfaces::Pusher* pusher) {
  // The closure captures copies of the three strings and the pusher pointer, so it does not depend
  // on the caller's strings. The failure callback is moved into the manager's options.
  return [=](const std::filesystem::path& folder, interfaces::TokenClient* tokens,
             interfaces::OfflineMarker* marks, std::function<void(const Error&)> failed) {
    // The servers need not wait for the certificate site and the service to answer.
    auto [manager, connected] = dbsync::Manager::New(folder, tokens,
                                                     {.address = api_address,
                                                      .certs_target = certs_address,
                                                      .extra_roots_pem = extra_roots_pem,
                                                      .pull = {.marks = marks},
                                                      .connect_failed = std::move(failed),
                                                      .pusher = pusher});
    // Returns the manager as the sync interface, paired with the second value from Manager::New
    // unchanged.
    return std::make_pair(std::unique_ptr<interfaces::SyncManager>(std::move(manager)), connected);
  };
}

interfaces::SyncDataStore* SyncData(const std::filesystem::path& db_dir) {
  // Only the first member of the pair is kept; the store lives in "sync-data" under db_dir.
  return syncdata::NewSyncDataStore(db_dir / "sync-data").first;
}

}  // namespace pellar::startup
