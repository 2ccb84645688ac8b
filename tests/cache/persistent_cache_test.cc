#include "cache/persistent_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "app/settings/settings.h"
#include "lib/thread/mutex.h"
#include "media_fixtures/media_fixtures.h"
#include "testing/eventually.h"
#include "testing/string_reader.h"

namespace pellar::cache {
namespace {

namespace fs = std::filesystem;
using testing::Eventually;
using testing::StringReader;
using namespace std::chrono_literals;

class PersistentCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { bus_.Subscribe(&moves_, 0, {bus::BusPersistentCacheMoved}); }
  void TearDown() override {
    cache_.reset();
    bus_.Unsubscribe(&moves_, {bus::BusPersistentCacheMoved});
  }

  void Open(const fs::path& root) {
    {
      thread::MutexLock lock(folders_mu_);
      stored_folder_ = root.string();
    }
    auto opened = PersistentCache::Open({.root = root,
                                         .refused = {temporary_},
                                         .current_folder = [this] { return StoredFolder(); },
                                         .bus = &bus_});
    ASSERT_TRUE(opened) << opened.error().message();
    cache_ = std::move(*opened);
  }
  void Download(const std::string& key, const std::string& name, const std::string& bytes) {
    StringReader reader(bytes);
    ASSERT_TRUE(cache_->Current().AddItem(key, reader, bytes.size(), name));
  }
  // Publishes a change as the settings store does; a settings record in `data` is also what the
  // store holds from then on, anything else leaves the stored folder as it was.
  void ChangeSettings(std::any data) {
    {
      thread::MutexLock lock(folders_mu_);
      if (const auto* s = std::any_cast<settings::Settings>(&data))
        stored_folder_ = s->download_directory;
      published_folders_.push_back(stored_folder_);
    }
    bus_.Publish(bus::BusSettingsChanged, std::move(data));
  }
  // What the store held when the change being handled was published: events are handled in
  // order, one read each, so a quick second change never overtakes the first.
  std::string StoredFolder() {
    thread::MutexLock lock(folders_mu_);
    if (published_folders_.empty()) return stored_folder_;
    std::string folder = std::move(published_folders_.front());
    published_folders_.pop_front();
    return folder;
  }
  static settings::Settings WithFolder(const fs::path& folder) {
    settings::Settings s;
    s.download_directory = folder.string();
    return s;
  }

  struct Counter : bus::Subscriber {
    void Receive(const bus::EventPtr&) override { ++count; }
    std::atomic<int> count{0};
  };

  testing::TempDir dir_;
  const fs::path temporary_ = dir_ / "cache/temporary";
  thread::Mutex folders_mu_;
  std::string stored_folder_ GUARDED_BY(folders_mu_);
  std::deque<std::string> published_folders_ GUARDED_BY(folders_mu_);
  bus::Bus bus_;
  Counter moves_;
  std::unique_ptr<PersistentCache> cache_;
};

TEST_F(PersistentCacheTest, RefusesFoldersThatAreNotItsOwn) {
  fs::create_directories(temporary_);
  struct Case {
    const char* name;
    fs::path root;
  };
  const Case cases[] = {
      {"empty", fs::path()},
      {"the streaming cache's folder", temporary_},
      {"the same folder written another way", dir_ / "cache/./temporary/"},
  };
  for (const Case& c : cases) {
    auto opened = PersistentCache::Open({.root = c.root, .refused = {temporary_}, .bus = &bus_});
    ASSERT_FALSE(opened) << c.name;
    EXPECT_TRUE(opened.error().is(ErrorCode::kInvalidArgument)) << c.name;
  }
  EXPECT_FALSE(fs::exists(temporary_ / ".metadata"));

  // A refused folder in the settings leaves the cache where it is.
  Open(dir_ / "downloads");
  Download("1.2_0123456789abcdef01234567", "a/01.flac", "flac");
  ItemCache& before = cache_->Current();
  ChangeSettings(WithFolder(temporary_));
  EXPECT_TRUE(before.GetItem("1.2_0123456789abcdef01234567"));
  // Events are handled in order: once this move is done, the refused one was handled too.
  ChangeSettings(WithFolder(dir_ / "later"));
  ASSERT_TRUE(Eventually([&] { return cache_->GetPath() == dir_ / "later"; }));
  EXPECT_EQ(moves_.count.load(), 1);
  EXPECT_FALSE(fs::exists(temporary_ / ".metadata"));
}

TEST_F(PersistentCacheTest, ForgetsRecordsWhoseFilesAreGoneWhenOpened) {
  Open(dir_ / "downloads");
  Download("1.2_a", "Album/01.flac", "one");
  Download("1.3_b", "Album/02.flac", "two");
  ASSERT_TRUE(cache_->Close());
  fs::remove(dir_ / "downloads/Album/01.flac");

  Open(dir_ / "downloads");
  ItemCache& items = cache_->Current();
  EXPECT_FALSE(items.GetItem("1.2_a"));
  ASSERT_TRUE(items.GetItem("1.3_b"));
  EXPECT_TRUE(items.GetItem("1.3_b")->IsFullyCached());
  EXPECT_EQ(items.GetItemsByPrefix("", 0).size(), 1u);
}

TEST_F(PersistentCacheTest, MovesWithTheSetting) {
  const fs::path first = dir_ / "downloads";
  Open(first);
  Download("1.2_a", "01.flac", "one");
  ItemCache& before = cache_->Current();

  // Data that is not a settings record, and the same folder, change nothing.
  ChangeSettings(std::string("not settings"));
  ChangeSettings(WithFolder(first));
  // The same folder written another way reopens it all the same.
  ChangeSettings(WithFolder(dir_ / "./downloads"));
  ASSERT_TRUE(Eventually([&] { return moves_.count.load() == 1; }));
  EXPECT_TRUE(cache_->Current().GetItem("1.2_a"));

  const fs::path second = dir_ / "elsewhere";
  ChangeSettings(WithFolder(second));
  ASSERT_TRUE(Eventually([&] { return moves_.count.load() == 2; }));
  EXPECT_EQ(cache_->GetPath(), second);
  EXPECT_TRUE(cache_->Current().GetItemsByPrefix("", 0).empty());
  EXPECT_TRUE(fs::exists(first / "01.flac"));  // nothing is moved

  // A caller still holding the first folder's cache fails cleanly.
  auto stale = before.ItemCachingPercentage("1.2_a");
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().is(ErrorCode::kClosed));
  EXPECT_FALSE(before.GetItem("1.2_a"));
}

TEST_F(PersistentCacheTest, AFolderThatCannotBeOpenedLeavesTheCacheClosed) {
  Open(dir_ / "downloads");
  testing::WriteFile(dir_ / "a-file", "not a folder");
  auto moved = cache_->SetPath(dir_ / "a-file");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message().rfind("could not create underline cache: ", 0), 0u)
      << moved.error().message();
  EXPECT_EQ(moves_.count.load(), 0);
  auto size = cache_->Current().Size();
  ASSERT_FALSE(size);
  EXPECT_TRUE(size.error().is(ErrorCode::kClosed));

  ASSERT_TRUE(cache_->SetPath(dir_ / "later"));
  EXPECT_TRUE(cache_->Current().Size());
  EXPECT_TRUE(Eventually([&] { return moves_.count.load() == 1; }));
}

}  // namespace
}  // namespace pellar::cache
