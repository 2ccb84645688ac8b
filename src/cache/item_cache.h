#pragma once
// The item cache: a folder of item files, the metadata store with one record per item, the
// items that are open and the owner locks that keep an item from being closed, cleared or
// evicted while someone streams or downloads it. The streaming, offline and artwork caches
// each embed one. Safe from any thread; after Close every operation fails with
// "cache is closed" (those without an error result find nothing).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cache/item.h"
#include "cache/meta_store.h"
#include "cache/reader.h"
#include "lib/errors/error.h"
#include "lib/thread/mutex.h"

namespace pellar::cache {

class ItemCache {
 public:
  // Opens the metadata store below root/".metadata".
  static Result<std::unique_ptr<ItemCache>> Open(const std::filesystem::path& root);
  virtual ~ItemCache();
  ItemCache(const ItemCache&) = delete;
  ItemCache& operator=(const ItemCache&) = delete;

  // A view of the cache under its lock (for writing when writable), for the caches built on
  // this one; it exists only while View or Update holds the lock.
  class Tx {
   public:
    // The open item, else a transient one from the stored record, else null.
    ItemPtr Get(const std::string& id);
    // Items for the records whose ID begins with prefix (at most limit when limit > 0), in
    // ascending ID order; the open item stands for its record. Empty on a store failure.
    std::vector<ItemPtr> GetByPrefix(std::string_view prefix, int limit);
    Result<std::vector<ItemPtr>> GetAll();
    Result<std::set<std::string>> KeysMap();
    // Registers the item as open and saves its record (writable transactions only).
    Status Set(const std::string& id, ItemPtr item);
    // Saves a record without opening an item (writable transactions only).
    Status Save(const ItemMeta& meta);
    // Deletes the record (writable transactions only).
    Status Unset(const std::string& id);

   private:
    friend class ItemCache;
    Tx(ItemCache& cache, bool writable) : c_(cache), writable_(writable) {}
    Status Writable() const;
    ItemPtr ItemFor(ItemMeta meta);

    ItemCache& c_;
    bool writable_;
  };
  Status View(const std::function<Status(Tx&)>& fn) EXCLUDES(mu_);
  Status Update(const std::function<Status(Tx&)>& fn) EXCLUDES(mu_);

  // The item of id, registered as open: the existing one whatever size and name say, else a
  // new empty one whose record is saved. Creates no file.
  Result<ItemPtr> CreateItem(const std::string& id, uint64_t size, const std::string& name);
  ItemPtr GetItem(const std::string& id);
  std::vector<ItemPtr> GetItemsByPrefix(std::string_view prefix, int limit);
  // GetItem, then its file created pre-sized and opened.
  Result<ItemPtr> OpenItem(const std::string& id);
  // The item's file path; "" when there is no such item.
  std::string ItemPath(const std::string& id);

  // Owner locks are counted: each LockItem by an owner needs its own UnLockItem.
  void LockItem(const std::string& owner, const std::string& id);
  void UnLockItem(const std::string& owner, const std::string& id);
  bool IsItemLocked(const std::string& id);
  // The owners joined by ", "; "" when the item is not locked.
  std::string LockedBy(const std::string& id);

  // Stored bytes of the item from off ("no data" when off is not stored).
  Result<size_t> ItemData(const std::string& id, std::span<char> buf, int64_t off);
  // Writes into the item and saves its record.
  Result<size_t> SetItemData(const std::string& id, std::span<const char> buf, int64_t off);
  // Stores a whole file from the reader. The file is written beside its final place and
  // moved there when complete, so a failure leaves no partial file behind.
  Status AddItem(const std::string& id, Reader& reader, uint64_t size, const std::string& name);
  // The next inclusive range to fetch near offset; {0, 0} once the item is complete.
  Result<Range> NextNeededRange(const std::string& id, int64_t chunk, int64_t offset);

  // Every stored item (the open item standing for its record), in ascending ID order.
  Result<std::vector<ItemPtr>> ListItems();
  // The sum of the item files' lengths on disk.
  Result<int64_t> Size();
  Result<uint8_t> ItemCachingPercentage(const std::string& id);
  // The first complete item among the first ten records with the prefix.
  Result<ItemPtr> FirstFullyCachedItemByPrefix(std::string_view prefix);

  // Removes the item's file and record, locked or not.
  Status DeleteItem(const std::string& id);
  // Saves a record for `id` that names the file of the stored item `of` (its size, name and
  // stored bytes), so that the two share one file; "not found" when `of` has no record, and
  // nothing changes when `id` has one.
  Status ShareItem(const std::string& id, const std::string& of);
  // DeleteItem, but the file stays while another record whose ID begins with `sharers` names
  // it (ShareItem); the test and the removal under one lock.
  Status DeleteSharedItem(const std::string& id, std::string_view sharers);
  // Removes the item unless an owner holds it, the test and the removal under one lock;
  // false when it was held.
  Result<bool> DeleteUnlockedItem(const std::string& id);
  // Releases an open item's read handle; "item is locked" while an owner holds it.
  Status CloseItem(const std::string& id);
  // Deletes every unlocked item; the first failure is returned.
  Status Clear();
  // The same, and each item locked now goes as soon as its last owner unlocks it: a stream
  // that is being stopped still holds its item for a moment.
  Status ClearNowOrWhenUnlocked();
  // Removes the files that AddItems into `folder` (relative to the root) began and never
  // ended, as a killed process leaves them: those last written before `before`.
  void RemoveUnfinished(const std::filesystem::path& folder,
                        std::filesystem::file_time_type before);
  // Closes every unlocked open item, then the store.
  virtual Status Close();
  std::filesystem::path GetPath();

 protected:
  ItemCache(std::filesystem::path root, std::unique_ptr<MetaStore> store)
      : root_(std::move(root)), store_(std::move(store)) {}

 private:
  bool LockedLocked(const std::string& id) const REQUIRES_SHARED(mu_);
  // The item of id registered as open, loading its record when needed.
  Result<ItemPtr> OpenedLocked(const std::string& id) REQUIRES(mu_);
  // Removes the record, and its file unless `sharers` is given and another record whose ID
  // begins with it names the same file.
  Status RemoveLocked(const std::string& id, std::optional<std::string_view> sharers = {})
      REQUIRES(mu_);
  Status ClearItems(bool locked_ones_when_unlocked) EXCLUDES(mu_);
  Status Delete(const std::string& id, std::optional<std::string_view> sharers) EXCLUDES(mu_);

  mutable thread::SharedMutex mu_;
  const std::filesystem::path root_;
  const std::unique_ptr<MetaStore> store_;  // safe from any thread on its own
  std::map<std::string, ItemPtr, std::less<>> items_ GUARDED_BY(mu_);
  std::map<std::string, std::map<std::string, int>, std::less<>> locks_ GUARDED_BY(mu_);
  // Locked items that go once unlocked.
  std::set<std::string, std::less<>> delete_when_unlocked_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace pellar::cache
