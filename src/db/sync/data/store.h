#pragma once
// The down-sync cursors: per record kind, the last-change time up to which the library has
// been pulled from the cloud, kept across restarts in one file ("sync-data" beside the
// library). The pull and the change stream move them; sign-out clears them so the next
// sign-in pulls everything.

#include <google/protobuf/timestamp.pb.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "interfaces/storage.h"
#include "interfaces/sync.h"
#include "lib/thread/mutex.h"

namespace pellar::syncdata {

using Timestamp = google::protobuf::Timestamp;

// The five cursors; absent when the kind was never pulled.
struct Data {
  std::optional<Timestamp> artists;
  std::optional<Timestamp> albums;
  std::optional<Timestamp> tracks;
  std::optional<Timestamp> playlists;
  std::optional<Timestamp> playlists_items;
};

// The cursor names, as the pull and the change stream use them.
inline constexpr const char* kArtists = "artists";
inline constexpr const char* kAlbums = "albums";
inline constexpr const char* kTracks = "tracks";
inline constexpr const char* kPlaylists = "playlists";
inline constexpr const char* kPlaylistsItems = "playlistsItems";

// Safe for use from any thread; file writes never overlap and each writes a whole state.
class Store final : public interfaces::SyncDataStore {
 public:
  // Reads the cursors from `storage`. An empty file gets the empty record written; a file
  // that cannot be decoded is logged and reset, so it costs only a full pull. The error is
  // the storage's when even the reset cannot be written; the store is usable all the same,
  // its cursors empty.
  static std::pair<std::unique_ptr<Store>, Status> Open(
      std::unique_ptr<interfaces::Storage> storage);

  // A copy of the cursors.
  Data GetData() const;
  // Sets the named cursors (names compared without regard to case; unknown names are
  // ignored), then writes the file. The cursors in memory keep the new values when the write
  // fails.
  Status SetData(const std::map<std::string, Timestamp>& values);
  Status Set(const std::string& name, const Timestamp& value) { return SetData({{name, value}}); }
  // Sets the named cursor in memory at once, and writes the file only when its last write is
  // at least `every` old; else the file follows with the next write or Flush. The file then
  // lags by `every` at most and never leads: a crash costs a pull of what came since, never
  // a record.
  Status SetSoon(const std::string& name, const Timestamp& value, std::chrono::milliseconds every);
  // Writes the file when a SetSoon left it behind.
  Status Flush();
  // Forgets every cursor and writes the file.
  Status Clear() override;

 private:
  explicit Store(std::unique_ptr<interfaces::Storage> storage) : storage_(std::move(storage)) {}
  Status WriteLocked() REQUIRES(mutex_);

  mutable thread::SharedMutex mutex_;
  std::unique_ptr<interfaces::Storage> storage_ GUARDED_BY(mutex_);
  Data data_ GUARDED_BY(mutex_);
  // The last write's time; the earliest there is before the first.
  std::chrono::steady_clock::time_point written_at_ GUARDED_BY(mutex_) =
      std::chrono::steady_clock::time_point::min();
  bool behind_ GUARDED_BY(mutex_) = false;  // the file lacks a SetSoon's cursor
};

// The process's store over the file `path`, opened by the first call; later calls return the
// same store whatever their path. The error is the first open's; the store is given even then
// (see Store::Open).
std::pair<Store*, Status> NewSyncDataStore(const std::filesystem::path& path);

}  // namespace pellar::syncdata
