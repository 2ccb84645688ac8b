/*
 * Keeps the offline cache on one ItemCache per download folder and swaps that cache when the
 * folder changes. Open checks the folder, opens the items, forgets records whose files are gone
 * and subscribes to settings events. OnEvent reads the configured folder and calls SetPath when it
 * differs. SetPath closes the current cache and opens the next under the writer lock, keeping
 * every opened cache in opened_ so references from Current stay valid. NewPersistentCache builds a
 * process-wide instance once.
 */
#include "cache/persistent_cache.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include "lib/log/log.h"
#include "lib/utils/logger.h"
#include "lib/utils/process_instance.h"

namespace pellar::cache {
namespace {

// Whether two folders are one, however they are written; folders that do not exist yet are
// compared by their absolute, normalised names.
bool SameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  // equivalent fails for a path that does not exist, so the absolute names are compared instead;
  // with working folder /srv, "music" and "/srv/music" match, and any failure there gives false.
  if (std::filesystem::equivalent(a, b, ec)) return true;
  auto absolute_a = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ec), ec);
  auto absolute_b = std::filesystem::weakly_canonical(std::filesystem::absolute(b, ec), ec);
  return !ec && absolute_a == absolute_b;
}

// True only when nothing exists at the path; other failures of the status query are not
// taken as a missing file.
bool IsMissing(const std::filesystem::path& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as present; a failure such as
  // EACCES also keeps the record.
  return ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace

Result<std::unique_ptr<PersistentCache>> PersistentCache::Open(Options options) {
  const std::filesystem::path root = options.root;
  std::unique_ptr<PersistentCache> cache(new PersistentCache(std::move(options)));
  if (auto checked = cache->CheckFolder(root); !checked) return std::unexpected(checked.error());
  auto items = ItemCache::Open(root);
  if (!items) return std::unexpected(items.error());
  {
    thread::WriterLock lock(cache->mu_);
    cache->current_ = items->get();
    cache->opened_.push_back(std::move(*items));
  }
  if (auto cleaned = cache->Cleanup(); !cleaned)
    log::Warn("could not cleanup persistent cache: " + cleaned.error().message());
  // The receiver holds a raw pointer to the cache, so the destructor ends it through StopReceiving
  // before the members go.
  cache->receiver_ = std::make_unique<bus::BaseReceiver>(
      [c = cache.get()](const bus::Event& e) { c->OnEvent(e); }, &utils::ErrorLogger());
  cache->bus_.Subscribe(cache->receiver_.get(), -1, {bus::BusSettingsChanged});
  return cache;
}

PersistentCache::PersistentCache(Options options)
    : refused_(std::move(options.refused)),
      current_folder_(std::move(options.current_folder)),
      bus_(options.bus ? *options.bus : bus::BusInstance()) {}

PersistentCache::~PersistentCache() { StopReceiving(); }

void PersistentCache::StopReceiving() {
  if (!receiver_) return;
  bus_.Unsubscribe(receiver_.get(), {bus::BusSettingsChanged});
  receiver_.reset();  // handles what it already received
}

Status PersistentCache::CheckFolder(const std::filesystem::path& root) const {
  if (root.empty()) return Fail("the download folder is not set", ErrorCode::kInvalidArgument);
  for (const auto& other : refused_) {
    if (SameFolder(root, other))
      return Fail("the download folder " + root.string() + " is the folder of another cache",
                  ErrorCode::kInvalidArgument);
  }
  return {};
}

ItemCache& PersistentCache::Current() {
  thread::ReaderLock lock(mu_);
  // Only the pointer read is locked; the reference stays usable after the lock is released because
  // opened_ never frees a cache.
  return *current_;
}

std::filesystem::path PersistentCache::GetPath() { return Current().GetPath(); }

Status PersistentCache::SetPath(const std::filesystem::path& root) {
  if (auto checked = CheckFolder(root); !checked) return checked;
  thread::WriterLock lock(mu_);
  (void)current_->Close();
  auto items = ItemCache::Open(root);
  if (!items) return Fail(items.error().wrap("could not create underline cache"));
  current_ = items->get();
  opened_.push_back(std::move(*items));
  // The static overload is called with *current_, since Cleanup() takes the reader lock through
  // Current while this thread already holds the writer lock.
  if (auto cleaned = Cleanup(*current_); !cleaned)
    log::Warn("could not cleanup persistent cache: " + cleaned.error().message());
  bus_.Publish(bus::BusPersistentCacheMoved);
  return {};
}

Status PersistentCache::Cleanup() { return Cleanup(Current()); }

Status PersistentCache::Cleanup(ItemCache& items) {
  auto listed = items.ListItems();
  if (!listed) return std::unexpected(listed.error());
  for (const ItemPtr& item : *listed) {
    if (!IsMissing(item->Path())) continue;
    // Failed deletions are only logged, so a pass reports success once the list was read.
    if (auto deleted = items.DeleteItem(item->ID()); !deleted)
      log::Debug(deleted.error().message());
  }
  return {};
}

Status PersistentCache::Close() {
  // Receiving stops first, so a settings event cannot reopen a folder after Close.
  StopReceiving();
  return Current().Close();
}

void PersistentCache::OnEvent(const bus::Event& event) {
  if (event.type != bus::BusSettingsChanged || !current_folder_) return;
  // The store's record, not the event's copy: it is what the store holds now.
  const std::string folder = current_folder_();
  // Strings are compared as written, so the same folder spelled differently still reopens the
  // cache.
  if (folder == GetPath().string()) return;
  if (auto moved = SetPath(folder); !moved)
    log::Error("could not set persistent cache path", {{"error", moved.error()}});
}

namespace {
constinit utils::ProcessInstance<PersistentCache> persistent_instance;
}  // namespace

Result<PersistentCache*> NewPersistentCache(const std::filesystem::path& root,
                                            std::vector<std::filesystem::path> refused,
                                            std::function<std::string()> current_folder) {
  return persistent_instance.Make([&] {
    return PersistentCache::Open(
        {.root = root, .refused = std::move(refused), .current_folder = std::move(current_folder)});
  });
}

PersistentCache* PersistentCacheInstance() { return persistent_instance.Get(); }

}  // namespace pellar::cache
