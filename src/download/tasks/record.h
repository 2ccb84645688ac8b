#pragma once
// The library record of a download or removal: a track or a playlist item, read by the
// identifier the interface sent.

#include <string>
#include <string_view>

#include "db/library/library.h"
#include "lib/errors/error.h"
#include "services/api/v1/records.h"

namespace pellar::tasks {

enum class Kind { kTrack = 1, kPlaylistItem = 2 };

struct Record {
  Kind kind = Kind::kTrack;
  api::Track track;        // for kTrack
  api::PlaylistItem item;  // for kPlaylistItem

  // 24 lower-case hexadecimal digits; zeros for a record without an identifier.
  std::string Id() const;
  const std::string& FileItemId() const;
  // The SHA-1 of the whole cloud file as the record stores it; empty when it has none.
  const std::string& FileItemSha1() const;
  // The key of its offline copy: the file item identifier, "_" and Id().
  std::string CacheKey() const;
};

// Reads the record of `hex_id`. A bad identifier fails with "invalid id format: <id>: ..."; a
// missing record with `track_missing` or `item_missing` as the context.
Result<Record> ReadRecord(const library::Library& library, std::string_view hex_id, Kind kind,
                          std::string_view track_missing, std::string_view item_missing);

}  // namespace pellar::tasks
