#include "db/database.h"

#include "db/driver/sqldriver/sql_driver.h"
#include "lib/bus/bus.h"
#include "lib/log/log.h"
#include "lib/utils/process_instance.h"

namespace pellar::db {

Database::Database(library::Library library, const std::filesystem::path& folder,
                   interfaces::TokenClient* token_client, Services services)
    : services_(std::move(services)), library_(library) {
  if (!services_.sync_data) services_.sync_data = &null_sync_data_;
  if (!services_.pusher) services_.pusher = &null_pusher_;
  if (services_.new_sync_manager) {
    auto [manager, built] = services_.new_sync_manager(
        folder, token_client, this, [this](const Error& error) { SyncFailed(error); });
    sync_manager_ = std::move(manager);
    if (!built) SyncFailed(built.error());
  }
  if (!sync_manager_) sync_manager_ = std::make_unique<interfaces::NullSyncManager>();
  receiver_ = std::make_unique<bus::BaseReceiver>(
      [this](const bus::Event& event) { HandleEvent(event); }, nullptr);
  bus::Subscribe(receiver_.get(), 1,
                 {bus::BusLoggedIn, bus::BusLogoutRequested, bus::BusPersistentCacheMoved});
}

void Database::SyncFailed(const Error& error) {
  log::Error("could not create SyncManager", {{"error", error}});
  services_.pusher->Push("info", "error", error.message());
}

Database::~Database() {
  (void)Close();
  // The receiver handles what it has already taken before it ends.
  receiver_.reset();
}

void Database::HandleEvent(const bus::Event& event) {
  switch (event.type) {
    case bus::BusLogoutRequested:
      sync_manager_->Stop();
      // No write of the stopped run may land after the cursors and tables are gone.
      if (!sync_manager_->WaitStopped(services_.close_wait))
        log::Warn("the library sync did not stop in time; signing out under it");
      if (Status cleared = services_.sync_data->Clear(); !cleared) {
        log::Error("could not clear the sync data storage", {{"error", cleared.error()}});
      }
      library_.Drop();
      break;
    case bus::BusLoggedIn:
      marks_after_pull_ = true;
      sync_manager_->Start();
      MarkDownloaded();
      break;
    case bus::BusPersistentCacheMoved:
      MarkDownloaded();
      break;
    default:
      break;
  }
}

void Database::MarkDownloaded() {
  library_.MarkDownloaded(services_.offline_cache ? services_.offline_cache() : nullptr,
                          *services_.pusher);
}

void Database::PageStored(const std::vector<std::string>& keys) {
  cache::ItemCache* offline = services_.offline_cache ? services_.offline_cache() : nullptr;
  if (!offline) return;
  for (const std::string& key : keys) {
    if (cache::ItemPtr item = offline->GetItem(key); item && item->IsFileExists()) {
      MarkDownloaded();
      return;
    }
  }
}

void Database::PullDone() {
  if (marks_after_pull_.exchange(false)) MarkDownloaded();
  // Downloads left from before wait for the records a sign-in after a sign-out pulls again.
  bus::Publish(bus::BusLibraryPulled);
}

Status Database::Close() {
  thread::MutexLock lock(close_mutex_);
  if (closed_) return {};
  closed_ = true;
  bus::Unsubscribe(receiver_.get(),
                   {bus::BusLoggedIn, bus::BusLogoutRequested, bus::BusPersistentCacheMoved});
  sync_manager_->Stop();
  if (!sync_manager_->WaitStopped(services_.close_wait)) {
    log::Warn("the library sync did not stop in time; closing the database under it");
  }
  return library_.Driver().Close();
}

Database& New(const std::filesystem::path& path, interfaces::TokenClient* token_client,
              Services services) {
  constinit static utils::ProcessInstance<Database> database;
  return **database.Make([&] {
    auto driver = driver::sqldriver::NewWithConfig(path, 0, false, true);
    if (!driver) log::Fatal("could not create db ORM", {{"error", driver.error()}});
    library::Library& library = library::New(**driver);
    return std::unique_ptr<Database>(
        new Database(library, path.parent_path(), token_client, std::move(services)));
  });
}

}  // namespace pellar::db
