/*
 * Derives a track or playlist-item record's identifier, cloud-file fields and offline cache key by
 * its kind, and reads such a record from the library by a hexadecimal id.
 */
#include "download/tasks/record.h"

#include "ptypes/hex.h"
#include "ptypes/objectid/objectid.h"

namespace pellar::tasks {

std::string Record::Id() const {
  std::string hex = objectid::Hex(kind == Kind::kTrack ? track.id() : item.id());
  // A fixed-width id keeps every cache key's id part the same length.
  return hex.empty() ? std::string(24, '0') : hex;
}

const std::string& Record::FileItemId() const {
  return kind == Kind::kTrack ? track.fileitemid() : item.fileitemid();
}

const std::string& Record::FileItemSha1() const {
  return kind == Kind::kTrack ? track.fileitemsha1() : item.fileitemsha1();
}

// For file item "f1" the key is "f1_" then the 24-digit id; the shared "f1_" prefix is how the
// cache finds every copy of one file.
std::string Record::CacheKey() const { return FileItemId() + "_" + Id(); }

Result<Record> ReadRecord(const library::Library& library, std::string_view hex_id, Kind kind,
                          std::string_view track_missing, std::string_view item_missing) {
  auto id = ptypes::ObjectIDFromHex(hex_id);
  // A malformed id fails before any library look-up.
  if (!id) return Fail(id.error().wrap("invalid id format: " + std::string(hex_id)));
  Record record{.kind = kind};
  if (kind == Kind::kTrack) {
    auto track = library.Track(*id);
    if (!track) return Wrap(track, track_missing);
    record.track = std::move(*track);
  } else {
    auto item = library.PlaylistItem(*id);
    if (!item) return Wrap(item, item_missing);
    record.item = std::move(*item);
  }
  return record;
}

}  // namespace pellar::tasks
