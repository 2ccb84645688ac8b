#include "db/database.h"

#include <fmt/format.h>

#include "db/driver/sqldriver/sql_driver.h"
#include "lib/bus/bus.h"
#include "lib/log/log.h"
#include "lib/utils/process_instance.h"

namespace pellar::db {

Database::Database(library::Library library, const std::filesystem::path& folder,
                   interfaces::TokenClient* token_client, Services services)
    : services_(std::move(services)), library_(library), unsent_(folder / "unsent-changes") {
  // From here on services_.sync_data and services_.pusher are never null, so later code calls
  // through them without checks.
  if (!services_.sync_data) services_.sync_data = &null_sync_data_;
  if (!services_.pusher) services_.pusher = &null_pusher_;
  if (services_.new_sync_manager) {
    // The manager is kept even when `built` holds an error; `failed` may also fire later, from the
    // sync, and both paths end in SyncFailed.
    auto [manager, built] = services_.new_sync_manager(
        folder, token_client, this, [this](const Error& error) { SyncFailed(error); });
    sync_manager_ = std::move(manager);
    if (!built) SyncFailed(built.error());
  }
  // With no factory, or a factory that returned no manager, a null manager stands in, so every
  // later call on sync_manager_ has a target.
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

// Close does nothing if it already ran; otherwise it unsubscribes the receiver before the receiver
// is destroyed below.
Database::~Database() {
  (void)Close();
  // The receiver handles what it has already taken before it ends.
  receiver_.reset();
}

void Database::HandleEvent(const bus::Event& event) {
  switch (event.type) {
    case bus::BusLogoutRequested:
      SignOut();
      break;
    case bus::BusLoggedIn: {
      // The user is read outside the lock; without a user function every sign-in stores "".
      std::string user = services_.user ? services_.user() : "";
      {
        thread::MutexLock lock(user_mutex_);
        user_ = std::move(user);
      }
      // Both flags are set before Start, so a pull that finishes right after Start still sees
      // them.
      marks_after_pull_ = true;
      restore_after_pull_ = true;
      sync_manager_->Start();
      // Marks what the tables already hold at once; PullDone marks again once the cloud's records
      // are stored.
      MarkDownloaded();
      break;
    }
    case bus::BusPersistentCacheMoved:
      MarkDownloaded();
      break;
    default:
      break;
  }
}

std::string Database::User() {
  thread::MutexLock lock(user_mutex_);
  return user_;
}

void Database::SignOut() {
  sync_manager_->Stop();
  // No write of the stopped run may land after the cursors and tables are gone.
  const bool stopped = sync_manager_->WaitStopped(services_.close_wait);
  if (!stopped) log::Warn("the library sync did not stop in time; signing out under it");
  // Counts the queued change records not yet marked done, the changes still to reach the cloud.
  driver::Query pending;
  pending.where = {driver::Where("done", driver::FieldOpNotEq, true)};
  auto count = library_.Driver().Count(library::UpSyncItem::default_instance(), &pending);
  // With the defaults and 3 pending, this pushes Pending 3 and Timeout 10.0 (10000 ms in seconds).
  // Queued changes get sent only if the sync really stopped.
  if (stopped && count && *count > 0) {
    services_.pusher->Push(
        "library", "signOutWaiting",
        {{"Pending", *count},
         {"Timeout", std::chrono::duration<double>(services_.sign_out_wait).count()}});
    sync_manager_->SendQueued(services_.sign_out_wait);
  }
  int kept = 0;
  // Keep returns how many changes it stored for User(); `kept` stays 0 when it fails.
  if (auto unsent = unsent_.Keep(library_, User()); !unsent) {
    log::Error("could not keep the changes not sent to the cloud", {{"error", unsent.error()}});
  } else if ((kept = *unsent) > 0) {
    log::Warn(fmt::format("{} changes not sent to the cloud are kept for the next sign-in", kept));
  }
  if (Status cleared = services_.sync_data->Clear(); !cleared) {
    log::Error("could not clear the sync data storage", {{"error", cleared.error()}});
  }
  library_.Drop();
  // Pushed whenever something was pending, even when the waiting notice was skipped because the
  // sync did not stop.
  if (count && *count > 0) services_.pusher->Push("library", "signOutDone", {{"Kept", kept}});
}

void Database::MarkDownloaded() {
  library_.MarkDownloaded(services_.offline_cache ? services_.offline_cache() : nullptr,
                          *services_.pusher);
}

void Database::PageStored(const std::vector<std::string>& keys) {
  cache::ItemCache* offline = services_.offline_cache ? services_.offline_cache() : nullptr;
  // Without an offline cache there is nothing to mark.
  if (!offline) return;
  for (const std::string& key : keys) {
    // One stored key with an existing offline file is enough: the whole library is marked once and
    // the loop ends.
    if (cache::ItemPtr item = offline->GetItem(key); item && item->IsFileExists()) {
      MarkDownloaded();
      return;
    }
  }
}

void Database::PullDone() {
  // exchange(false) makes only the first pull after a sign-in queue the kept changes; later pulls
  // read false.
  if (restore_after_pull_.exchange(false)) {
    if (auto restored = unsent_.Restore(library_, User()); !restored)
      log::Error("could not queue the changes kept at the sign-out", {{"error", restored.error()}});
    else if (*restored > 0)
      log::Info(fmt::format("{} changes kept at the sign-out are queued again", *restored));
  }
  if (marks_after_pull_.exchange(false)) MarkDownloaded();
  // Downloads left from before wait for the records a sign-in after a sign-out pulls again.
  bus::Publish(bus::BusLibraryPulled);
}

Status Database::Close() {
  thread::MutexLock lock(close_mutex_);
  // A second call returns success and touches nothing.
  if (closed_) return {};
  closed_ = true;
  bus::Unsubscribe(receiver_.get(),
                   {bus::BusLoggedIn, bus::BusLogoutRequested, bus::BusPersistentCacheMoved});
  sync_manager_->Stop();
  // The wait is bounded by close_wait; the driver is closed even when the sync did not stop.
  if (!sync_manager_->WaitStopped(services_.close_wait)) {
    log::Warn("the library sync did not stop in time; closing the database under it");
  }
  return library_.Driver().Close();
}

Database& New(const std::filesystem::path& path, interfaces::TokenClient* token_client,
              Services services) {
  // Make runs the builder only on the first call; later calls return that same database and ignore
  // their arguments.
  constinit static utils::ProcessInstance<Database> database;
  return **database.Make([&] {
    auto driver = driver::sqldriver::NewWithConfig(path, 0, false, true);
    // Fatal ends the process, so `driver` holds a value below.
    if (!driver) log::Fatal("could not create db ORM", {{"error", driver.error()}});
    library::Library& library = library::New(**driver);
    // The folder is the library file's parent, so "unsent-changes" and the sync live next to the
    // file.
    return std::unique_ptr<Database>(
        new Database(library, path.parent_path(), token_client, std::move(services)));
  });
}

}  // namespace pellar::db
