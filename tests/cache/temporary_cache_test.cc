/*
 * Tests for TemporaryCache, a size-limited folder cache that evicts the items whose files were
 * least recently accessed. Each test opens the cache on a fresh folder with a limit, a callback
 * for the stored settings limit, an eviction interval and an event bus. Add creates an item, fills
 * it, and then sets its file times, so the test decides the eviction order. Eviction is driven
 * through Cleanup, the periodic pass, the sign-out event, and a settings change that rereads the
 * limit.
 */
#include "cache/temporary_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "media_fixtures/media_fixtures.h"
#include "testing/eventually.h"

namespace pellar::cache {
namespace {

namespace fs = std::filesystem;
using testing::Eventually;
using namespace std::chrono_literals;

class TemporaryCacheTest : public ::testing::Test {
 protected:
  // The default interval of one hour keeps the periodic pass out of most tests, so only Cleanup
  // evicts.
  void Open(int64_t max_size, std::chrono::milliseconds interval = 1h,
            const std::string& folder = "temporary") {
    root_ = dir_ / folder;
    auto opened =
        TemporaryCache::Open({.root = root_,
                              .max_size = max_size,
                              .current_max_size = [this] { return settings_limit_.load(); },
                              .eviction_interval = interval,
                              .bus = &bus_});
    ASSERT_TRUE(opened) << opened.error().message();
    cache_ = std::move(*opened);
  }

  // A complete item of `size` bytes whose file was last read at `accessed` (seconds).
  void Add(const std::string& id, int64_t size, time_t accessed) {
    ASSERT_TRUE(cache_->CreateItem(id, static_cast<uint64_t>(size), id));
    ASSERT_TRUE(cache_->SetItemData(id, std::string(static_cast<size_t>(size), 'x'), 0));
    // The times are set after the data is written, so `accessed` seconds is what the file keeps
    // for both access and modification.
    struct timespec times[2] = {{accessed, 0}, {accessed, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / id).c_str(), times, 0), 0);
  }
  bool Has(const std::string& id) { return cache_->GetItem(id) != nullptr; }

  testing::TempDir dir_;
  fs::path root_;
  bus::Bus bus_;
  std::atomic<int64_t> settings_limit_{1024000000};
  std::unique_ptr<TemporaryCache> cache_;
};

TEST_F(TemporaryCacheTest, EvictsTheLeastRecentlyAccessedFirst) {
  Open(100);
  // Three 60-byte items make 180 bytes against a limit of 100. Cleanup removes t1 at 1000, then t2
  // at 2000, which leaves 60. The insertion order differs from the time order, so the order comes
  // from the file times.
  Add("t3", 60, 3000);
  Add("t1", 60, 1000);
  Add("t2", 60, 2000);
  ASSERT_TRUE(cache_->Cleanup());
  EXPECT_FALSE(Has("t1"));
  EXPECT_FALSE(Has("t2"));
  EXPECT_TRUE(Has("t3"));
  EXPECT_FALSE(fs::exists(dir_ / "temporary" / "t1"));
  EXPECT_EQ(*cache_->Size(), 60);
}

TEST_F(TemporaryCacheTest, SkipsLockedItemsAndKeepsTheLastListed) {
  struct Case {
    const char* name;
    int64_t limit;
    std::vector<std::pair<const char*, time_t>> items;  // 100 bytes each
    const char* locked;
    std::vector<const char*> kept;
  };
  // With a limit of 100 and three 100-byte items, a locked item is never evicted. If c is locked,
  // a and b go. If a is locked, b and c go. The last item left stays even when it is over the
  // limit, including under a negative limit.
  const Case cases[] = {
      {"the most recent is streamed", 100, {{"a", 1}, {"b", 2}, {"c", 3}}, "c", {"c"}},
      {"the oldest is streamed", 100, {{"a", 1}, {"b", 2}, {"c", 3}}, "a", {"a"}},
      {"one item over the limit stays", 10, {{"a", 1}}, nullptr, {"a"}},
      {"a negative limit leaves one", -1, {{"a", 1}, {"b", 2}, {"c", 3}}, nullptr, {"c"}},
      {"within the limit nothing goes",
       300,
       {{"a", 1}, {"b", 2}, {"c", 3}},
       nullptr,
       {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, case0, case1 and so on, so files from earlier cases are not
    // counted.
    Open(c.limit, 1h, "case" + std::to_string(&c - cases));
    for (const auto& [id, accessed] : c.items) Add(id, 100, accessed);
    if (c.locked) cache_->LockItem("streamer", c.locked);
    ASSERT_TRUE(cache_->Cleanup());
    std::vector<const char*> kept;
    for (const auto& [id, accessed] : c.items) {
      if (Has(id)) kept.push_back(id);
    }
    EXPECT_EQ(std::vector<std::string>(kept.begin(), kept.end()),
              std::vector<std::string>(c.kept.begin(), c.kept.end()));
    // Closes this case's cache before the next case opens another.
    cache_.reset();
  }
}

TEST_F(TemporaryCacheTest, ThePeriodicPassEvicts) {
  // A 10 ms interval lets the periodic pass evict "old" at 1000 with no Cleanup call.
  Open(100, 10ms);
  Add("old", 100, 1000);
  Add("new", 100, 2000);
  EXPECT_TRUE(Eventually([&] { return !Has("old"); }));
  EXPECT_TRUE(Has("new"));
}

TEST_F(TemporaryCacheTest, SignOutClearsAllButLockedItems) {
  Open(1 << 30);
  Add("playing", 10, 1);
  Add("played", 10, 2);
  Add("other", 10, 3);
  cache_->LockItem("streamer", "playing");
  // Handling can finish after Publish returns, so the checks poll with Eventually.
  bus_.Publish(bus::BusLoggedOut);
  EXPECT_TRUE(Eventually([&] { return !Has("played") && !Has("other"); }));
  EXPECT_TRUE(Has("playing"));
  EXPECT_TRUE(fs::exists(dir_ / "temporary" / "playing"));
  EXPECT_EQ(*cache_->Size(), 10);
}

// A stream stopped just before the sign-out releases its item a moment later (the player
// frees its channel on a thread of its own), before or after the cache clears: its item goes
// all the same, in every order of the two.
TEST_F(TemporaryCacheTest, SignOutClearsTheItemOfAStreamJustStopped) {
  Open(1 << 30);
  // Even rounds release at once, and odd rounds first sleep round times 5 microseconds, so round
  // 199 waits 995 microseconds before releasing.
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const std::string id = "stopped" + std::to_string(round);
    Add(id, 10, 1);
    Add("playing", 10, 2);
    // The item is locked by two owners, and the thread releases both and then closes the item.
    cache_->LockItem("streamer", id);
    cache_->LockItem("downloader", id);
    cache_->LockItem("streamer", "playing");
    std::thread stopping([&] {
      // The behaviour under test: the stop lands at another point of the sign-out each round.
      if (round % 2) std::this_thread::sleep_for(std::chrono::microseconds(round * 5));
      cache_->UnLockItem("downloader", id);
      cache_->UnLockItem("streamer", id);
      (void)cache_->CloseItem(id);
    });
    bus_.Publish(bus::BusLoggedOut);
    stopping.join();
    ASSERT_TRUE(Eventually([&] { return !Has(id); }));
    EXPECT_FALSE(fs::exists(root_ / id));
    EXPECT_TRUE(Has("playing"));  // still locked: it stays
    // Once its last lock is released, "playing" goes without another sign-out event, so the next
    // round can add it again.
    cache_->UnLockItem("streamer", "playing");
    ASSERT_TRUE(Eventually([&] { return !Has("playing"); }));
  }
}

TEST_F(TemporaryCacheTest, TheLimitFollowsTheStoredSettings) {
  Open(100);
  EXPECT_EQ(cache_->MaxSize(), 100);
  settings_limit_ = 5000;
  // The event's copy of the settings differs from the store's: the store counts.
  bus_.Publish(bus::BusSettingsChanged, int64_t{7});
  EXPECT_TRUE(Eventually([&] { return cache_->MaxSize() == 5000; }));
  Add("a", 100, 1);
  Add("b", 100, 2);
  // 200 bytes is under 5000, so nothing goes. After SetMaxSize(100), the older item "a" is
  // evicted.
  ASSERT_TRUE(cache_->Cleanup());
  EXPECT_TRUE(Has("a"));
  cache_->SetMaxSize(100);
  ASSERT_TRUE(cache_->Cleanup());
  EXPECT_FALSE(Has("a"));
}

TEST_F(TemporaryCacheTest, ListsAccessTimes) {
  Open(1 << 30);
  Add("a", 10, 1000);
  Add("b", 10, 2000);
  auto times = cache_->ListLastAccess();
  ASSERT_TRUE(times);
  ASSERT_EQ(times->size(), 2u);
  EXPECT_EQ(std::chrono::system_clock::to_time_t(times->at("a")), 1000);
  // A cut-off of 1500 lists "a", last read at 1000, but not "b", read at 2000.
  auto expired = cache_->ListExpired(std::chrono::system_clock::from_time_t(1500));
  ASSERT_TRUE(expired);
  ASSERT_EQ(expired->size(), 1u);
  EXPECT_TRUE(expired->contains("a"));
}

TEST_F(TemporaryCacheTest, CloseEndsTheTaskAndTheCache) {
  // A 1 ms interval means the periodic task is running when Close is called.
  Open(100, 1ms);
  Add("a", 10, 1);
  ASSERT_TRUE(cache_->Close());
  EXPECT_EQ(cache_->Close().error().message(), "cache is closed");
  EXPECT_EQ(cache_->Size().error().message(), "cache is closed");
  // Close ends the cache's subscription, so this sign-out removes nothing.
  bus_.Publish(bus::BusLoggedOut);  // nobody listens any more
  EXPECT_TRUE(fs::exists(dir_ / "temporary" / "a"));

  // Records and files survive a restart.
  Open(1 << 30);
  EXPECT_TRUE(Has("a"));
  // The cache folder is created with owner-only read, write and execute permission.
  EXPECT_EQ(fs::status(dir_ / "temporary").permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
}  // namespace pellar::cache
