#pragma once
// One cached copy of a file of known total size: the file below the cache root, pre-sized to
// the full size, and the record of the byte ranges already stored in it. An item is either the
// open one of its cache (shared by every caller) or a transient copy built from the stored
// record for one call. Identifier, size and name never change; the ranges and the read handle
// are guarded by the item's own lock, so any thread may use an item.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cache/item_file.h"
#include "cache/item_meta.h"
#include "lib/errors/error.h"
#include "lib/thread/mutex.h"

namespace pellar::cache {

class Item {
 public:
  Item(std::filesystem::path root, ItemMeta meta);
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;

  const std::string& ID() const { return id_; }
  // The record as it stands now.
  ItemMeta Meta() const;
  Ranges StoredRanges() const;

  // The cache root joined with the record's name.
  std::filesystem::path Path() const;
  std::string String() const { return Path().string(); }
  // True when a status query of the path succeeds.
  bool IsFileExists() const;
  // The file's length on disk; 0 when it is missing or cannot be inspected.
  int64_t Size() const;
  // True when the file holds the whole item: a regular file of the item's length whose every
  // byte was stored and, when `sha1` (hexadecimal, either case) is given, with that SHA-1.
  bool IsWhole(std::string_view sha1 = {}) const;
  // The file's last access time; the zero time when it cannot be inspected.
  std::chrono::system_clock::time_point LastAccess() const;

  // Creates the file pre-sized when missing (a record of bytes that went with a removed file
  // is dropped), then opens the read handle once.
  Status OpenFile();
  // Stored bytes from off: at most up to the end of the stored range holding off, and never
  // past what the file holds. "no data" when off is not stored.
  Result<size_t> ReadAt(std::span<char> buf, int64_t off);
  // Writes at off (opening the item first) and records {off, min(off+n, Size)}.
  Result<size_t> WriteAt(std::span<const char> buf, int64_t off);
  // Writes at the sequential position and advances it; the item must be open.
  Result<size_t> Write(std::span<const char> buf);
  int64_t Seek(int64_t off);
  // Releases the read handle; readers that still hold it finish first.
  void Close();

  // floor(stored bytes * 100 / Size); 0 for size 0 or a missing file.
  uint8_t PercentageOfCaching() const;
  bool IsFullyCached() const { return PercentageOfCaching() == 100; }
  Range GetExistsRange(Range q) const;

 private:
  // The checked file path; fails for names that would leave the root.
  Result<std::filesystem::path> FilePath() const;
  void Record(int64_t off, size_t n) EXCLUDES(mu_);
  // The end of the stored range holding off.
  std::optional<int64_t> StoredEndLocked(int64_t off) const REQUIRES(mu_);

  const std::filesystem::path root_;
  const std::string id_;
  const uint64_t size_;
  const std::string name_;

  mutable thread::Mutex mu_;
  std::optional<Ranges> ranges_ GUARDED_BY(mu_);
  std::shared_ptr<ReadOnlyFile> reader_ GUARDED_BY(mu_);
  int64_t offset_ GUARDED_BY(mu_) = 0;
};

using ItemPtr = std::shared_ptr<Item>;

}  // namespace pellar::cache
