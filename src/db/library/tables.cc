// The seven tables of the library and the process-wide library over them.

#include <fmt/format.h>

#include <memory>

#include "db/library/library.h"
#include "db/library/search_index.h"
#include "lib/log/log.h"
#include "lib/utils/process_instance.h"
#include "services/api/v1/records.h"

namespace pellar::library {

namespace {

// In creation order.
std::vector<const driver::Record*> Tables() {
  // Drop passes this same list to DropTables.
  return {&api::Artist::default_instance(),       &api::Album::default_instance(),
          &api::Track::default_instance(),        &api::Playlist::default_instance(),
          &api::PlaylistItem::default_instance(), &UpSyncItem::default_instance(),
          &UploadItem::default_instance()};
}

// Names the kind in queue-failure messages; any other type, such as an upsync item, reads
// "record".
std::string_view KindName(ItemType type) {
  switch (type) {
    case ItemTypeArtist:
      return "artist";
    case ItemTypeAlbum:
      return "album";
    case ItemTypeTrack:
      return "track";
    case ItemTypePlaylist:
      return "playlist";
    case ItemTypePlaylistItem:
      return "playlist item";
    default:
      return "record";
  }
}

// Each table's failure is logged and leaves the others to be made.
void CreateEach(driver::Driver& driver) {
  // The triggers must go before CreateTable, as they would stop the driver's rebuild of a changed
  // table. A failure here is logged and the tables are still made.
  auto indexes = SearchIndexes::BeforeMigration(driver);
  if (!indexes) log::Error("could not read the search indexes", {{"error", indexes.error()}});
  for (const driver::Record* table : Tables()) {
    if (Status created = driver.CreateTable(*table); !created) {
      log::Error(fmt::format("could not create table: {}", table->GetDescriptor()->full_name()),
                 {{"error", created.error()}});
    }
  }
  // Without the notes of before, every index is built again.
  const SearchIndexes& before = indexes ? *indexes : SearchIndexes();
  // Rebuilds the changed or missing indexes and recreates every trigger; a failure is logged and
  // the steps after it still run.
  if (Status built = before.AfterMigration(driver); !built) {
    log::Error("could not build the search indexes", {{"error", built.error()}});
  }
  MendOfflineMarks(driver);
}

// The process-wide library that New makes and LibraryInstance returns.
constinit utils::ProcessInstance<Library> instance;

}  // namespace

// CreateEach always returns success, so this fails only when the transaction itself fails. The
// tables are then made again, each outside a shared transaction.
void CreateTables(driver::Driver& driver) {
  // One transaction for all: one commit, one sync of the file, at a first start.
  Status together = driver.Transaction([](driver::Driver& tx) -> Status {
    CreateEach(tx);
    return {};
  });
  if (together) return;
  log::Warn("could not create the tables together", {{"error", together.error()}});
  CreateEach(driver);
}

// The search indexes and their triggers go first. The tables are dropped only if that succeeded,
// and CreateTables runs either way, so the library is made anew even after a failed drop.
void Library::Drop() const {
  log::Debug("Library.Drop called");
  const auto tables = Tables();
  Status dropped = DropSearchIndexes(*driver_);
  if (dropped) dropped = driver_->DropTables(tables);
  if (!dropped) {
    log::Warn(fmt::format("could not drop library: {}", dropped.error().message()));
  }
  CreateTables(*driver_);
}

// Never returns the error, so the write that asked for the queue row stands.
void LogQueueFailure(const Status& queued, ItemType type, const objectid::ObjectId& record) {
  if (queued) return;
  log::Error(
      fmt::format("could not create UpSyncItem for {} {}", KindName(type), objectid::Hex(record)),
      {{"error", queued.error()}});
}

// CreateTables runs inside the factory given to the instance, before the new library is handed
// back.
Library& New(driver::Driver& driver) {
  return **instance.Make([&] {
    auto library = std::make_unique<Library>(driver);
    CreateTables(driver);
    return library;
  });
}

Library* LibraryInstance() { return instance.Get(); }

}  // namespace pellar::library
