/*
 * Implements the item cache on top of a metadata store and a map of open items, all guarded by one
 * shared mutex. View and Update take that mutex in read or write mode and hand a Tx to a callback.
 * Most public methods run such a callback to find an item and then do file I/O on it after the
 * lock is released. Open items in items_ are the one object per ID that writers share, while
 * Tx::Get otherwise builds a transient item from the stored record. Owner counts in locks_ keep
 * items from being closed or cleared, and delete_when_unlocked_ defers a clear until the last
 * UnLockItem.
 */
#include "cache/item_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "cache/errors.h"
#include "cache/item_name.h"
#include "lib/log/log.h"
#include "lib/utils/local_file.h"

namespace pellar::cache {
namespace {

// Buffer size for the AddItem copy loop: each Read is offered at most this many bytes.
constexpr size_t kCopyChunk = 256 * 1024;

// The least of last and from + chunk, without overflow.
int64_t UpTo(int64_t from, int64_t chunk, int64_t last) {
  // Comparing chunk with last - from before adding keeps from + chunk from overflowing. With from
  // 95, chunk 10 and last 99, 10 > 4 gives 99; with from 30 the result is 40.
  return chunk > last - from ? last : from + chunk;
}

// Removes one item file; a missing file is no failure, a folder is never removed.
Status RemoveItemFile(const std::filesystem::path& path) {
  // ENOENT counts as success, so an item whose file is already gone can still have its record
  // deleted.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return std::unexpected(
      SystemError("unlink " + path.string(), errno).wrap("could not remove cache item file"));
}

// The name of the file an AddItem writes before it is complete begins so.
constexpr std::string_view kUnfinishedPrefix = ".adding-";

// A fresh, uniquely named file beside `final_path`; its name relative to root.
Result<std::string> MakeSiblingFile(const std::filesystem::path& root,
                                    const std::filesystem::path& final_path) {
  std::error_code ec;
  std::filesystem::create_directories(final_path.parent_path(), ec);
  if (ec) return Fail("create " + final_path.parent_path().string() + ": " + ec.message());
  // mkstemp rewrites the trailing XXXXXX in place, so the pattern must be a writable owned string.
  // The file sits in the final folder, so the later rename stays inside one file system.
  std::string pattern =
      (final_path.parent_path() / (std::string(kUnfinishedPrefix) + "XXXXXX")).string();
  utils::FileDescriptor fd(::mkstemp(pattern.data()));
  if (!fd) return Fail(SystemError("create a file beside " + final_path.string(), errno));
  ::fchmod(fd.get(), 0644);
  // The name is returned relative to root, the form in which it is later joined back onto root_.
  return std::filesystem::path(pattern).lexically_relative(root).string();
}

}  // namespace

// --- Transactions -------------------------------------------------------------------------

Status ItemCache::Tx::Writable() const {
  // Guards each mutating Tx method; View hands out a Tx with writable_ false.
  if (!writable_) return Fail("read-only cache transaction");
  return {};
}

// Used for listings: an open item wins over its stored record, so callers see the live object
// whose ranges writers update.
ItemPtr ItemCache::Tx::ItemFor(ItemMeta meta) {
  c_.mu_.AssertReaderHeld();
  if (auto open = c_.items_.find(meta.id); open != c_.items_.end()) return open->second;
  return std::make_shared<Item>(c_.root_, std::move(meta));
}

ItemPtr ItemCache::Tx::Get(const std::string& id) {
  c_.mu_.AssertReaderHeld();
  if (auto open = c_.items_.find(id); open != c_.items_.end()) return open->second;
  // Otherwise a transient item is built from the record. It is not added to items_, so two calls
  // give two distinct objects.
  auto meta = c_.store_->One(id);
  if (!meta) return nullptr;
  return std::make_shared<Item>(c_.root_, std::move(*meta));
}

std::vector<ItemPtr> ItemCache::Tx::GetByPrefix(std::string_view prefix, int limit) {
  std::vector<ItemPtr> items;
  auto metas = c_.store_->Prefix(prefix, limit);
  // A store failure becomes an empty vector here, whereas GetAll reports it.
  if (!metas) return items;
  for (ItemMeta& meta : *metas) items.push_back(ItemFor(std::move(meta)));
  return items;
}

Result<std::vector<ItemPtr>> ItemCache::Tx::GetAll() {
  auto metas = c_.store_->All();
  if (!metas) return std::unexpected(metas.error());
  std::vector<ItemPtr> items;
  for (ItemMeta& meta : *metas) items.push_back(ItemFor(std::move(meta)));
  return items;
}

Result<std::set<std::string>> ItemCache::Tx::KeysMap() { return c_.store_->Keys(); }

Status ItemCache::Tx::Set(const std::string& id, ItemPtr item) {
  if (auto ok = Writable(); !ok) return ok;
  c_.mu_.AssertHeld();
  ItemMeta meta = item->Meta();
  // The item is registered in items_ before the save and stays registered even when the save
  // fails.
  c_.items_[id] = std::move(item);
  return c_.store_->Save(meta);
}

Status ItemCache::Tx::Save(const ItemMeta& meta) {
  if (auto ok = Writable(); !ok) return ok;
  return c_.store_->Save(meta);
}

Status ItemCache::Tx::Unset(const std::string& id) {
  if (auto ok = Writable(); !ok) return ok;
  return c_.store_->Delete(id);
}

// The callback runs with mu_ held in shared mode; on a closed cache it never runs.
Status ItemCache::View(const std::function<Status(Tx&)>& fn) {
  thread::ReaderLock lock(mu_);
  if (closed_) return std::unexpected(CacheClosed());
  Tx tx(*this, false);
  return fn(tx);
}

// Same as View with the exclusive lock, which Tx::Set, Save and Unset require.
Status ItemCache::Update(const std::function<Status(Tx&)>& fn) {
  thread::WriterLock lock(mu_);
  if (closed_) return std::unexpected(CacheClosed());
  Tx tx(*this, true);
  return fn(tx);
}

// --- Opening and closing ------------------------------------------------------------------

Result<std::unique_ptr<ItemCache>> ItemCache::Open(const std::filesystem::path& root) {
  auto store = MetaStore::Open(root / kMetadataFolder);
  if (!store) return std::unexpected(store.error());
  // Constructed with new because the constructor is protected.
  return std::unique_ptr<ItemCache>(new ItemCache(root, std::move(*store)));
}

ItemCache::~ItemCache() {
  bool open;
  {
    thread::ReaderLock lock(mu_);
    // closed_ is read first because Close on a closed cache returns an error; the destructor drops
    // Close's result.
    open = !closed_;
  }
  if (open) (void)Close();
}

Status ItemCache::Close() {
  thread::WriterLock lock(mu_);
  if (closed_) return std::unexpected(CacheClosed());
  // Locked items stay open in items_ and are only warned about, yet closed_ is still set below, so
  // later calls fail while holders keep their objects.
  for (auto it = items_.begin(); it != items_.end();) {
    if (LockedLocked(it->first)) {
      std::string owners;
      for (const auto& [owner, count] : locks_[it->first]) {
        if (count > 0) owners += (owners.empty() ? "" : ", ") + owner;
      }
      log::Warn("could not close cache item " + it->first + ": item is locked by " + owners);
      ++it;
      continue;
    }
    it->second->Close();
    it = items_.erase(it);
  }
  closed_ = true;
  // The store is closed under the same writer lock, after closed_ is set.
  return store_->Close();
}

std::filesystem::path ItemCache::GetPath() {
  thread::ReaderLock lock(mu_);
  return root_;
}

// --- Items --------------------------------------------------------------------------------

Result<ItemPtr> ItemCache::CreateItem(const std::string& id, uint64_t size,
                                      const std::string& name) {
  if (auto ok = CheckItemName(name); !ok) return std::unexpected(ok.error());
  ItemPtr item;
  auto saved = Update([&](Tx& tx) -> Status {
    mu_.AssertHeld();
    // An existing item, open or only stored, is registered and returned unchanged whatever size
    // and name say; emplace leaves an already open item in place.
    if ((item = tx.Get(id))) {
      items_.emplace(id, item);
      return {};
    }
    // A new item starts with no stored ranges; Set registers it and saves its record.
    item = std::make_shared<Item>(root_, ItemMeta{id, size, name, Ranges{}});
    return tx.Set(id, item);
  });
  if (!saved) return std::unexpected(saved.error());
  return item;
}

ItemPtr ItemCache::GetItem(const std::string& id) {
  ItemPtr item;
  (void)View([&](Tx& tx) -> Status {
    item = tx.Get(id);
    return {};
  });
  return item;
}

std::vector<ItemPtr> ItemCache::GetItemsByPrefix(std::string_view prefix, int limit) {
  std::vector<ItemPtr> items;
  (void)View([&](Tx& tx) -> Status {
    items = tx.GetByPrefix(prefix, limit);
    return {};
  });
  return items;
}

Result<ItemPtr> ItemCache::OpenItem(const std::string& id) {
  ItemPtr item;
  auto found = View([&](Tx& tx) -> Status {
    item = tx.Get(id);
    if (!item) return Fail("cache item with id '" + id + "' not found", ErrorCode::kNotFound);
    return {};
  });
  if (!found) return std::unexpected(found.error());
  // The file is opened after the lock is released; a transient item is returned without being
  // registered.
  if (auto opened = item->OpenFile(); !opened) return std::unexpected(opened.error());
  return item;
}

std::string ItemCache::ItemPath(const std::string& id) {
  ItemPtr item = GetItem(id);
  return item ? item->Path().string() : std::string();
}

Result<ItemPtr> ItemCache::OpenedLocked(const std::string& id) {
  // Unlike Tx::Get, this registers a record-only item so that later writers share it.
  if (auto open = items_.find(id); open != items_.end()) return open->second;
  auto meta = store_->One(id);
  if (!meta) return std::unexpected(NotFound());
  auto item = std::make_shared<Item>(root_, std::move(*meta));
  items_.emplace(id, item);
  return item;
}

Result<size_t> ItemCache::ItemData(const std::string& id, std::span<char> buf, int64_t off) {
  ItemPtr item;
  auto found = View([&](Tx& tx) -> Status {
    if (!(item = tx.Get(id))) return std::unexpected(NotFound());
    return {};
  });
  if (!found) return std::unexpected(found.error());
  // The read runs outside the lock on the item found, which may be transient.
  return item->ReadAt(buf, off);
}

Result<size_t> ItemCache::SetItemData(const std::string& id, std::span<const char> buf,
                                      int64_t off) {
  // One object per open item, so that concurrent writers record into the same ranges.
  ItemPtr item;
  auto opened = Update([&](Tx&) -> Status {
    mu_.AssertHeld();
    auto open = OpenedLocked(id);
    if (!open) return std::unexpected(open.error());
    item = *open;
    return {};
  });
  if (!opened) return std::unexpected(opened.error());
  // The write runs with no lock held, so other callers proceed meanwhile; the item records the
  // written bytes in its ranges.
  auto n = item->WriteAt(buf, off);
  if (!n) return n;
  auto saved = Update([&](Tx& tx) -> Status {
    mu_.AssertHeld();
    // An item deleted meanwhile must not come back with a record of bytes its file lost.
    auto open = items_.find(id);
    // Comparing the pointer as well as the key also rejects an item that was deleted and recreated
    // between the two phases.
    if (open == items_.end() || open->second != item) return std::unexpected(NotFound());
    // Saves the item's current meta, which includes ranges recorded by concurrent writers.
    return tx.Save(item->Meta());
  });
  if (!saved) return std::unexpected(saved.error());
  return n;
}

Status ItemCache::AddItem(const std::string& id, Reader& reader, uint64_t size,
                          const std::string& name) {
  // An invalid name fails here, before any file or lock is touched.
  auto final_path = ItemFilePath(root_, name);
  if (!final_path) return std::unexpected(final_path.error());
  {
    thread::ReaderLock lock(mu_);
    if (closed_) return std::unexpected(CacheClosed());
  }
  // A record whose file is missing does not block the add; the final Set replaces it.
  if (ItemPtr existing = GetItem(id); existing && existing->IsFileExists()) {
    return Fail("cache item with id '" + id + "' already exists");
  }
  auto part_name = MakeSiblingFile(root_, *final_path);
  if (!part_name) return std::unexpected(part_name.error());
  std::filesystem::path part_path = root_ / *part_name;
  // The part item carries the temporary file's name and is never saved to the store, so no record
  // refers to the part file.
  auto part = std::make_shared<Item>(root_, ItemMeta{id, size, *part_name, Ranges{}});
  auto copied = [&]() -> Status {
    if (auto ok = part->OpenFile(); !ok) return ok;
    std::vector<char> buf(kCopyChunk);
    for (;;) {
      // A zero-byte read ends the copy; a read or write error ends it with that error.
      auto n = reader.Read(buf);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return {};
      auto written = part->Write(std::span<const char>(buf.data(), *n));
      if (!written) return std::unexpected(written.error());
    }
  }();
  // Closed before the rename whether or not the copy succeeded.
  part->Close();
  // rename replaces final_path in one step, so readers see either no file or the whole file.
  if (copied && std::rename(part_path.c_str(), final_path->c_str()) != 0) {
    copied = std::unexpected(SystemError("rename " + part_path.string(), errno));
  }
  if (!copied) {
    ::unlink(part_path.c_str());
    return copied;
  }
  // The record takes the final name but keeps the ranges the part item recorded while copying.
  auto item = std::make_shared<Item>(root_, ItemMeta{id, size, name, part->StoredRanges()});
  // The record is saved only after the rename, so a crash before this point leaves a file without
  // a record rather than a record without a file.
  return Update([&](Tx& tx) { return tx.Set(id, item); });
}

void ItemCache::RemoveUnfinished(const std::filesystem::path& folder,
                                 std::filesystem::file_time_type before) {
  // Checking folder/x with the item-name rules validates the folder itself: an item name inside it
  // must resolve within the root.
  auto checked = CheckItemName((folder / "x").string());
  if (!checked) return;  // never outside the root
  std::error_code ec;
  // The error_code overloads end the walk on the first directory error instead of throwing.
  for (std::filesystem::directory_iterator it(root_ / folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code file_ec;
    // Only regular files with the unfinished prefix last written before `before` go, so a copy
    // still running keeps its newer file. An error on one file skips just that file.
    if (it->path().filename().string().starts_with(kUnfinishedPrefix) &&
        it->is_regular_file(file_ec) && it->last_write_time(file_ec) < before && !file_ec &&
        std::filesystem::remove(it->path(), file_ec)) {
      log::Info("removed an unfinished cache file: " + it->path().string());
    }
  }
}

Result<Range> ItemCache::NextNeededRange(const std::string& id, int64_t chunk, int64_t offset) {
  if (chunk < 0) return Fail("negative chunk size", ErrorCode::kInvalidArgument);
  ItemPtr item;
  auto found = View([&](Tx& tx) -> Status {
    if (!(item = tx.Get(id))) return std::unexpected(NotFound());
    return {};
  });
  if (!found) return std::unexpected(found.error());
  const auto size = static_cast<int64_t>(item->Meta().size);
  if (size <= 0) return Range{};  // nothing to fetch
  const int64_t last = size - 1;
  // The unsigned cast turns a negative offset into a huge value, so negative offsets and those at
  // or past the last byte restart at 0.
  if (static_cast<uint64_t>(offset) >= static_cast<uint64_t>(last)) offset = 0;
  Ranges ranges = item->StoredRanges();
  Range found_range = ranges.FirstExists({offset, offset});
  // An empty found range means offset is not stored, so the chunk from offset is returned: size
  // 100, chunk 10, offset 30 gives {30, 40}.
  if (found_range.start >= found_range.end) return Range{offset, UpTo(offset, chunk, last)};
  // A stored span as long as the item means every byte is stored.
  if (found_range.end - found_range.start >= size) return Range{};
  // From the last stored byte on, so that the answer merges with the stored range.
  int64_t gap = found_range.end;
  if (gap >= size) {
    // The range found reaches the end while bytes before it are missing: the first gap.
    gap = ranges.FirstMissing(size);
    if (gap >= size) return Range{};
    // A gap at 0 has no stored byte before it, so the range starts at 0 instead of -1.
    if (gap == 0) return Range{0, UpTo(0, chunk, last)};
  }
  // With found end 50, size 100 and chunk 10, gap is 50 and the result is {49, 60}.
  return Range{gap - 1, UpTo(gap, chunk, last)};
}

Result<std::vector<ItemPtr>> ItemCache::ListItems() {
  std::vector<ItemPtr> items;
  auto listed = View([&](Tx& tx) -> Status {
    auto all = tx.GetAll();
    if (!all) return std::unexpected(all.error());
    items = std::move(*all);
    return {};
  });
  if (!listed) return std::unexpected(listed.error());
  return items;
}

Result<int64_t> ItemCache::Size() {
  auto items = ListItems();
  if (!items) return std::unexpected(items.error());
  // Records that share a file (ShareItem) count it once.
  std::set<std::string> counted;
  int64_t total = 0;
  for (const ItemPtr& item : *items)
    if (counted.insert(item->Meta().name).second) total += item->Size();
  return total;
}

Result<uint8_t> ItemCache::ItemCachingPercentage(const std::string& id) {
  ItemPtr item = GetItem(id);
  if (!item) {
    thread::ReaderLock lock(mu_);
    // GetItem hides why it found nothing, so closed_ is checked again here to pick the error.
    return std::unexpected(closed_ ? CacheClosed() : NotFound());
  }
  return item->PercentageOfCaching();
}

Result<ItemPtr> ItemCache::FirstFullyCachedItemByPrefix(std::string_view prefix) {
  std::vector<ItemPtr> items;
  auto listed = View([&](Tx& tx) -> Status {
    // Only the first ten records are checked; a complete item further down gives "not found".
    items = tx.GetByPrefix(prefix, 10);
    return {};
  });
  if (!listed) return std::unexpected(listed.error());
  for (const ItemPtr& item : items) {
    if (item->PercentageOfCaching() == 100) return item;
  }
  return std::unexpected(NotFound());
}

// --- Locks --------------------------------------------------------------------------------

void ItemCache::LockItem(const std::string& owner, const std::string& id) {
  thread::WriterLock lock(mu_);
  // Locks requested after Close are ignored.
  if (closed_) return;
  // A missing entry starts at zero, so an owner's first lock sets its count to 1.
  ++locks_[id][owner];
}

void ItemCache::UnLockItem(const std::string& owner, const std::string& id) {
  thread::WriterLock lock(mu_);
  auto owners = locks_.find(id);
  if (owners == locks_.end()) return;
  auto held = owners->second.find(owner);
  if (held == owners->second.end()) return;
  // An owner is erased when its count reaches zero, so every listed owner holds at least one lock.
  if (--held->second <= 0) owners->second.erase(held);
  // Removal happens only when no owner remains and a clear marked the id. The mark is consumed
  // even on a closed cache, where nothing is removed.
  if (!owners->second.empty() || !delete_when_unlocked_.erase(id) || closed_) return;
  // "Not found" means the item is already gone, so only other failures are logged.
  if (auto removed = RemoveLocked(id); !removed && !removed.error().is(ErrorCode::kNotFound))
    log::Warn("could not delete cache item " + id + ": " + removed.error().message());
}

bool ItemCache::LockedLocked(const std::string& id) const {
  auto owners = locks_.find(id);
  // The id's entry is never erased, only emptied, so an empty owner map counts as unlocked.
  return owners != locks_.end() && !owners->second.empty();
}

bool ItemCache::IsItemLocked(const std::string& id) {
  thread::ReaderLock lock(mu_);
  return LockedLocked(id);
}

std::string ItemCache::LockedBy(const std::string& id) {
  thread::ReaderLock lock(mu_);
  std::string names;
  if (auto owners = locks_.find(id); owners != locks_.end()) {
    for (const auto& [owner, count] : owners->second) {
      names += (names.empty() ? "" : ", ") + owner;
    }
  }
  return names;
}

// --- Removal ------------------------------------------------------------------------------

Status ItemCache::CloseItem(const std::string& id) {
  thread::WriterLock lock(mu_);
  if (closed_) return std::unexpected(CacheClosed());
  // A locked item keeps its open read handle and stays in items_.
  if (LockedLocked(id)) return std::unexpected(ItemLocked());
  if (auto open = items_.find(id); open != items_.end()) {
    open->second->Close();
    items_.erase(open);
  }
  return {};
}

Status ItemCache::RemoveLocked(const std::string& id, std::optional<std::string_view> sharers) {
  // Built directly because the caller already holds the writer lock that Update would take.
  Tx tx(*this, true);
  ItemPtr item = tx.Get(id);
  if (!item) return Fail("cache item not found", ErrorCode::kNotFound);
  const std::string name = item->Meta().name;
  bool shared = false;
  if (sharers) {
    // Limit 0 sets no bound, so every record with the prefix is checked.
    auto others = store_->Prefix(*sharers, 0);
    if (!others) return std::unexpected(others.error());
    // The item's own record is excluded by id; only another record naming the same file keeps it.
    shared = std::any_of(others->begin(), others->end(),
                         [&](const ItemMeta& m) { return m.id != id && m.name == name; });
  }
  // A record without a valid name (one that only marks presence) has no file of its own.
  if (auto path = ItemFilePath(root_, name); path && !shared) {
    // When the file cannot be removed the record stays, so the item does not vanish while its file
    // remains.
    if (auto removed = RemoveItemFile(*path); !removed) return removed;
  }
  item->Close();
  items_.erase(id);
  // The open object is already closed and out of items_ when the record is deleted, even if this
  // Unset fails.
  return tx.Unset(id);
}

Status ItemCache::DeleteItem(const std::string& id) { return Delete(id, std::nullopt); }

Status ItemCache::DeleteSharedItem(const std::string& id, std::string_view sharers) {
  return Delete(id, sharers);
}

Status ItemCache::Delete(const std::string& id, std::optional<std::string_view> sharers) {
  // CloseItem releases its lock before removal. A locked item fails to close but is removed
  // anyway; only a closed cache stops here.
  if (auto closed = CloseItem(id); !closed) {
    if (closed.error().is(ErrorCode::kClosed)) return closed;
    log::Debug("could not close cache item '" + id + "': " + closed.error().message());
  }
  thread::WriterLock lock(mu_);
  if (closed_) return std::unexpected(CacheClosed());
  return RemoveLocked(id, sharers);
}

Status ItemCache::ShareItem(const std::string& id, const std::string& of) {
  return Update([&](Tx& tx) -> Status {
    // An id that already has a record is left as is, whatever file it names.
    if (tx.Get(id)) return {};
    ItemPtr stored = tx.Get(of);
    if (!stored) return Fail("cache item with id '" + of + "' not found", ErrorCode::kNotFound);
    ItemMeta meta = stored->Meta();
    // Only the id changes, so both records name one file with the same size and ranges.
    meta.id = id;
    return tx.Save(meta);
  });
}

Result<bool> ItemCache::DeleteUnlockedItem(const std::string& id) {
  thread::WriterLock lock(mu_);
  if (closed_) return std::unexpected(CacheClosed());
  if (LockedLocked(id)) return false;
  if (auto removed = RemoveLocked(id); !removed) return std::unexpected(removed.error());
  return true;
}

Status ItemCache::Clear() { return ClearItems(false); }

Status ItemCache::ClearNowOrWhenUnlocked() { return ClearItems(true); }

Status ItemCache::ClearItems(bool locked_ones_when_unlocked) {
  std::set<std::string> ids;
  // IDs are taken under a read lock, then each is removed under its own writer lock, so other
  // calls can run between removals.
  auto listed = View([&](Tx& tx) -> Status {
    auto keys = tx.KeysMap();
    if (!keys) return std::unexpected(keys.error());
    ids = std::move(*keys);
    return {};
  });
  if (!listed) return listed;
  // A default Status is success and stays so until the first failure.
  Status first_failure;
  for (const std::string& id : ids) {
    auto deleted = [&]() -> Status {
      thread::WriterLock lock(mu_);
      if (closed_) return std::unexpected(CacheClosed());
      // The test and the mark under one lock: an unlock comes before or after both.
      if (LockedLocked(id)) {
        if (locked_ones_when_unlocked) delete_when_unlocked_.insert(id);
        return {};
      }
      return RemoveLocked(id);
    }();
    if (deleted) continue;
    log::Warn("could not delete cache item " + id + ": " + deleted.error().message());
    // Only the first failure is kept; later ones are only logged.
    if (first_failure) first_failure = std::unexpected(deleted.error());
  }
  return first_failure;
}

}  // namespace pellar::cache
