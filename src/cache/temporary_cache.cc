/*
 * Runs the streaming cache as an ItemCache with a size limit. Open creates the folder and its
 * metadata store, and the constructor starts an eviction thread and a bus receiver. The thread
 * wakes each interval and runs Cleanup, which deletes unlocked items, oldest access first, until
 * the folder fits MaxSize. The receiver clears the cache on sign-out and rereads the limit on
 * settings changes. Stop must run before the item cache closes, since the thread and the receiver
 * both call into it.
 */
#include "cache/temporary_cache.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "cache/item_name.h"
#include "lib/log/log.h"
#include "lib/utils/logger.h"
#include "lib/utils/process_instance.h"
#include "lib/utils/safe_start.h"

namespace pellar::cache {

Result<std::unique_ptr<TemporaryCache>> TemporaryCache::Open(Options options) {
  std::error_code ec;
  std::filesystem::path root = std::filesystem::absolute(options.root, ec);
  if (ec) return Fail("could not make temporary cache path absolute: " + ec.message());
  std::filesystem::create_directories(root, ec);
  if (!ec) {
    // owner_all with replace gives mode 0700, also to a folder that already existed.
    std::filesystem::permissions(root, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
  }
  if (ec) return Fail("could not make directory for temporary cache: " + ec.message());
  // The store lives in the folder that CheckItemName refuses, so item names cannot reach it.
  auto store = MetaStore::Open(root / kMetadataFolder);
  if (!store) return std::unexpected(store.error());
  return std::unique_ptr<TemporaryCache>(
      new TemporaryCache(std::move(root), std::move(*store), std::move(options)));
}

TemporaryCache::TemporaryCache(std::filesystem::path root, std::unique_ptr<MetaStore> store,
                               Options options)
    : ItemCache(std::move(root), std::move(store)),
      max_size_(options.max_size),
      current_max_size_(std::move(options.current_max_size)),
      interval_(options.eviction_interval),
      bus_(options.bus ? *options.bus : bus::BusInstance()) {
  // The thread and the receiver start in the constructor body, after every member they read is
  // initialised, so eviction may run before Open returns.
  eviction_ = std::thread([this] { RunEvictionTask(); });
  receiver_ = std::make_unique<bus::BaseReceiver>([this](const bus::Event& e) { OnEvent(e); },
                                                  &utils::ErrorLogger());
  bus_.Subscribe(receiver_.get(), -1, {bus::BusSettingsChanged, bus::BusLoggedOut});
}

TemporaryCache::~TemporaryCache() { Stop(); }

void TemporaryCache::Stop() {
  {
    thread::MutexLock lock(stop_mu_);
    // The flag is set under the lock the task waits with, so the notify below cannot be missed
    // between the task's check and its wait.
    stopping_ = true;
  }
  stop_cv_.NotifyAll();
  // A second call finds the thread joined and the receiver gone, so it does nothing.
  if (eviction_.joinable()) eviction_.join();
  if (receiver_) {
    bus_.Unsubscribe(receiver_.get(), {bus::BusSettingsChanged, bus::BusLoggedOut});
    receiver_.reset();  // handles what it already received
  }
}

Status TemporaryCache::Close() {
  Stop();
  return ItemCache::Close();
}

void TemporaryCache::RunEvictionTask() {
  for (;;) {
    {
      thread::MutexLock lock(stop_mu_);
      // The deadline is fixed once per pass, so any repeated wait in the loop aims at the same
      // tick.
      const auto tick = std::chrono::steady_clock::now() + interval_;
      while (!stopping_ && stop_cv_.WaitUntil(stop_mu_, tick)) {
      }
      if (stopping_) return;
    }
    // A pass that throws is reported and the next one runs at the next tick.
    utils::RunGuarded(
        [this] {
          if (auto cleaned = Cleanup(); !cleaned) {
            log::Warn("temporary cache cleanup error: " + cleaned.error().message());
          }
        },
        &utils::ErrorLogger());
  }
}

void TemporaryCache::OnEvent(const bus::Event& event) {
  switch (event.type) {
    case bus::BusLoggedOut:
      // A stream stopped just before may release its item only now: it goes then.
      if (auto cleared = ClearNowOrWhenUnlocked(); !cleared) {
        log::Error("could not clear temporary cache", {{"error", cleared.error()}});
      }
      break;
    case bus::BusSettingsChanged:
      // The store's record, not the event's copy: it is what the store holds now.
      if (current_max_size_) SetMaxSize(current_max_size_());
      break;
    default:
      break;
  }
}

Result<std::map<std::string, TemporaryCache::TimePoint>> TemporaryCache::ListLastAccess() {
  auto items = ListItems();
  if (!items) return std::unexpected(items.error());
  std::map<std::string, TimePoint> times;
  for (const ItemPtr& item : *items) times.emplace(item->ID(), item->LastAccess());
  return times;
}

Result<std::map<std::string, TemporaryCache::TimePoint>> TemporaryCache::ListExpired(
    TimePoint before) {
  auto times = ListLastAccess();
  if (!times) return times;
  // An item accessed exactly at `before` counts as not expired.
  std::erase_if(*times, [&](const auto& entry) { return entry.second >= before; });
  return times;
}

Status TemporaryCache::Cleanup() {
  auto size = Size();
  // A size that cannot be read skips the pass without an error.
  if (!size) return {};
  int64_t excess = *size - MaxSize();
  if (excess <= 0) return {};

  auto items = ListItems();
  if (!items) return std::unexpected(items.error());
  // A single item is kept even over the limit, so a lone large file is never evicted by a pass.
  if (items->size() < 2) return {};

  // Least recently accessed first, so that what was played last stays.
  std::vector<std::pair<TimePoint, ItemPtr>> by_access;
  by_access.reserve(items->size());
  for (ItemPtr& item : *items) by_access.emplace_back(item->LastAccess(), std::move(item));
  std::sort(by_access.begin(), by_access.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });

  size_t remaining = by_access.size();
  for (const auto& [accessed, item] : by_access) {
    // remaining only drops after a deletion, so at least one listed item is left even when others
    // are locked or fail. With excess 150 and the oldest items sized 100 and 100, both are
    // deleted, excess ends at -50 and a third item stays.
    if (remaining <= 1) break;
    int64_t length = item->Size();
    auto deleted = DeleteUnlockedItem(item->ID());  // locked items are skipped
    if (!deleted) {
      log::Warn("could not remove temporary cache item: " + deleted.error().message());
      continue;
    }
    // A locked item is skipped without counting toward the excess.
    if (!*deleted) continue;
    excess -= length;
    if (excess <= 0) break;
    --remaining;
  }
  return {};
}

namespace {
constinit utils::ProcessInstance<TemporaryCache> temporary_instance;
}  // namespace

Result<TemporaryCache*> NewTemporaryCache(const std::filesystem::path& root, int64_t max_size,
                                          std::function<int64_t()> current_max_size) {
  return temporary_instance.Make([&] {
    return TemporaryCache::Open(
        {.root = root, .max_size = max_size, .current_max_size = std::move(current_max_size)});
  });
}

TemporaryCache* TemporaryCacheInstance() { return temporary_instance.Get(); }

}  // namespace pellar::cache
