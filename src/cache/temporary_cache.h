#pragma once
// The streaming cache: the partial and complete copies of cloud files that playback fills
// while a track plays, in the data folder's "cache/temporary". It keeps the folder within a
// size limit that follows the settings, evicting the least recently accessed unlocked items
// in a pass every 60 seconds, and is cleared (but for locked items) when the user signs out.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "cache/item_cache.h"
#include "lib/bus/base_receiver.h"
#include "lib/bus/bus.h"
#include "lib/errors/error.h"
#include "lib/thread/mutex.h"

namespace pellar::cache {

class TemporaryCache : public ItemCache {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  struct Options {
    std::filesystem::path root;
    // The size limit in bytes at start; a negative limit evicts all it may.
    int64_t max_size = 1024000000;
    // The limit as the settings store holds it now, read again at every BusSettingsChanged;
    // without it the limit changes only through SetMaxSize.
    std::function<int64_t()> current_max_size;
    std::chrono::milliseconds eviction_interval = std::chrono::seconds(60);
    bus::Bus* bus = nullptr;  // the process-wide bus when null
  };

  // Makes root absolute, creates it (mode 0700), opens the item cache there, starts the
  // eviction task and subscribes to BusSettingsChanged and BusLoggedOut.
  static Result<std::unique_ptr<TemporaryCache>> Open(Options options);
  ~TemporaryCache() override;

  void SetMaxSize(int64_t n) { max_size_.store(n); }
  int64_t MaxSize() const { return max_size_.load(); }

  // Ends the eviction task and the event handling, then closes the item cache.
  Status Close() override;

  // The last access time of every stored item's file.
  Result<std::map<std::string, TimePoint>> ListLastAccess();
  // The entries of ListLastAccess before `before`.
  Result<std::map<std::string, TimePoint>> ListExpired(TimePoint before);

  // One eviction pass: while the folder is over the limit, deletes unlocked items, least
  // recently accessed first, never the last of the items it listed.
  Status Cleanup();

 private:
  TemporaryCache(std::filesystem::path root, std::unique_ptr<MetaStore> store, Options options);
  void RunEvictionTask();
  void OnEvent(const bus::Event& event);
  // Stops the task and the receiver; safe to call twice.
  void Stop();

  std::atomic<int64_t> max_size_;
  std::function<int64_t()> current_max_size_;
  const std::chrono::milliseconds interval_;
  bus::Bus& bus_;

  thread::Mutex stop_mu_;
  thread::CondVar stop_cv_;
  bool stopping_ GUARDED_BY(stop_mu_) = false;
  std::thread eviction_;
  std::unique_ptr<bus::BaseReceiver> receiver_;
};

// The process-wide streaming cache. The first call builds it (later calls return the first
// call's outcome); `current_max_size` reads the settings' limit.
Result<TemporaryCache*> NewTemporaryCache(const std::filesystem::path& root, int64_t max_size,
                                          std::function<int64_t()> current_max_size);
// The process-wide streaming cache; null until NewTemporaryCache built it.
TemporaryCache* TemporaryCacheInstance();

}  // namespace pellar::cache
