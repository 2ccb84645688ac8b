/*
 * Keeps the five sync cursors, one time stamp per kind of record, in memory and as a JSON object
 * written through a storage interface. GetData reads under a reader lock and each change takes the
 * writer lock; WriteLocked is called only with the writer lock held. SetSoon limits how often a
 * change is written, and Flush writes what it held back. NewSyncDataStore gives the store opened
 * from a path together with the status of that opening.
 */
#include "db/sync/data/store.h"

#include <strings.h>

#include <array>
#include <memory>

#include "lib/log/log.h"
#include "lib/utils/process_instance.h"
#include "storage/object_file_storage.h"

namespace pellar::syncdata {
namespace {

using Field = std::optional<Timestamp> Data::*;
// Links each cursor's key to its member, so encoding, decoding and the case-insensitive lookups by
// name share one list.
constexpr std::array<std::pair<const char*, Field>, 5> kFields{{
    {kArtists, &Data::artists},
    {kAlbums, &Data::albums},
    {kTracks, &Data::tracks},
    {kPlaylists, &Data::playlists},
    {kPlaylistsItems, &Data::playlists_items},
}};

// {"artists": {"seconds": s, "nanos": n}, ...}; absent cursors are left out.
nlohmann::json Encode(const Data& data) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, field] : kFields) {
    if (const auto& t = data.*field)
      object[name] = {{"seconds", t->seconds()}, {"nanos", t->nanos()}};
  }
  return object;
}

// A missing or null key leaves its cursor absent. Any other entry that is not an object with
// integer seconds and nanos from 0 to 999999999 fails the whole decode.
Result<Data> Decode(const nlohmann::json& object) {
  if (!object.is_object()) return Fail("the sync data is not an object");
  Data data;
  for (const auto& [name, field] : kFields) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) continue;
    const auto seconds = it->find("seconds");
    const auto nanos = it->find("nanos");
    if (!it->is_object() || seconds == it->end() || !seconds->is_number_integer() ||
        nanos == it->end() || !nanos->is_number_integer() || *nanos < 0 || *nanos > 999'999'999)
      return Fail(std::string("the sync data holds no time stamp under \"") + name + "\"");
    Timestamp& t = (data.*field).emplace();
    t.set_seconds(seconds->get<int64_t>());
    t.set_nanos(nanos->get<int32_t>());
  }
  return data;
}

}  // namespace

std::pair<std::unique_ptr<Store>, Status> Store::Open(
    std::unique_ptr<interfaces::Storage> storage) {
  std::unique_ptr<Store> store(new Store(std::move(storage)));
  // The lock is taken even though no other thread holds the store yet, so that WriteLocked runs
  // under the writer lock as it does everywhere else.
  thread::WriterLock lock(store->mutex_);
  auto object = store->storage_->Read();
  if (object) {
    auto data = Decode(*object);
    if (data) {
      store->data_ = std::move(*data);
      return {std::move(store), Status()};
    }
    // A file that reads but does not decode takes the same path as a failed read: it is logged,
    // then overwritten with empty cursors.
    object = std::unexpected(data.error());
  }
  // A missing file is written empty without a log.
  if (!object.error().is(ErrorCode::kNotFound))
    log::Error("could not read sync data; the cursors start again empty",
               {{"error", object.error()}});
  if (Status written = store->WriteLocked(); !written) return {std::move(store), written};
  return {std::move(store), Status()};
}

Data Store::GetData() const {
  thread::ReaderLock lock(mutex_);
  return data_;
}

// Keys match case-insensitively and unknown keys are ignored; the file is written even when no key
// matched.
Status Store::SetData(const std::map<std::string, Timestamp>& values) {
  thread::WriterLock lock(mutex_);
  for (const auto& [key, value] : values) {
    for (const auto& [name, field] : kFields)
      if (::strcasecmp(key.c_str(), name) == 0) data_.*field = value;
  }
  return WriteLocked();
}

Status Store::SetSoon(const std::string& name, const Timestamp& value,
                      std::chrono::milliseconds every) {
  thread::WriterLock lock(mutex_);
  for (const auto& [known, field] : kFields)
    if (::strcasecmp(name.c_str(), known) == 0) data_.*field = value;
  // With every at one second and the last write 300 ms ago, the value stays in memory and behind_
  // marks it for a later write or Flush.
  if (std::chrono::steady_clock::now() >= written_at_ + every) return WriteLocked();
  behind_ = true;
  return {};
}

Status Store::Flush() {
  thread::WriterLock lock(mutex_);
  return behind_ ? WriteLocked() : Status();
}

Status Store::Clear() {
  thread::WriterLock lock(mutex_);
  data_ = Data{};
  return WriteLocked();
}

Status Store::WriteLocked() {
  Status written = storage_->Write(Encode(data_));
  // The time is taken even when the write failed, so a failure also holds back SetSoon writes for
  // the next interval.
  written_at_ = std::chrono::steady_clock::now();
  behind_ = !written;  // a Flush tries a failed write again
  return written;
}

std::pair<Store*, Status> NewSyncDataStore(const std::filesystem::path& path) {
  // The store opens even when reading its file failed; that first failure is kept with it.
  struct Opened {
    std::unique_ptr<Store> store;
    Status status;
  };
  constinit static utils::ProcessInstance<Opened> process;
  Opened& opened = **process.Make([&] {
    auto [store, status] = Store::Open(std::make_unique<storage::ObjectFileStorage>(path));
    return std::make_unique<Opened>(Opened{std::move(store), std::move(status)});
  });
  return {opened.store.get(), opened.status};
}

}  // namespace pellar::syncdata
