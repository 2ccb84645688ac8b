/*
 * Checks the RPC commands that report and clear the sizes of the temporary and the persistent
 * caches, and the process-wide temporary cache instance. Size counts each item's file at its full
 * declared size, and clearing leaves locked items in place, so the size after a clear is that of
 * the locked items. Commands builds a pair of commands for whichever of the two caches it is
 * given, in the order the tests check.
 */
#include "cache/commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "media_fixtures/media_fixtures.h"

namespace pellar::cache {
namespace {

TEST(TemporaryCacheCommandsTest, SizeAndClearWhileATrackStreams) {
  testing::TempDir dir;
  bus::Bus bus;
  auto cache = TemporaryCache::Open({.root = dir / "temporary", .bus = &bus});
  ASSERT_TRUE(cache) << cache.error().message();
  TemporaryCache& c = **cache;
  // The streamed item is partly filled; its file counts with its full size.
  ASSERT_TRUE(c.CreateItem("streamed", 1000, "streamed"));
  ASSERT_TRUE(c.SetItemData("streamed", "abc", 0));
  // Locked by the streamer, so clearing must keep it.
  c.LockItem("streamer", "streamed");
  ASSERT_TRUE(c.CreateItem("old", 50, "old"));
  ASSERT_TRUE(c.SetItemData("old", std::string(50, 'o'), 0));

  auto commands = Commands(&c, nullptr);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0]->ID(), "cache.temporaryCacheSize");
  EXPECT_EQ(commands[1]->ID(), "cache.clearTemporary");

  auto size = commands[0]->Execute(rpc::Cmd{});
  ASSERT_TRUE(size);
  // 1000 + 50: the streamed item counts at its declared size though only 3 bytes are written.
  EXPECT_EQ(**size, 1050);
  auto cleared = commands[1]->Execute(rpc::Cmd{});
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(cleared->has_value());  // no data
  // Only the locked streamed item is left.
  EXPECT_EQ(**commands[0]->Execute(rpc::Cmd{}), 1000);
  EXPECT_TRUE(c.GetItem("streamed"));

  ASSERT_TRUE(c.Close());
  // A closed cache is reported as an error, not as a size of 0.
  auto closed = commands[0]->Execute(rpc::Cmd{});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "cache is closed");
}

TEST(PersistentCacheCommandsTest, SizeAndClearOfTheCurrentFolder) {
  testing::TempDir dir;
  bus::Bus bus;
  auto cache = PersistentCache::Open({.root = dir / "downloads", .bus = &bus});
  ASSERT_TRUE(cache) << cache.error().message();
  ItemCache& items = (*cache)->Current();
  ASSERT_TRUE(items.CreateItem("1.2_a", 10, "a.flac"));
  ASSERT_TRUE(items.SetItemData("1.2_a", std::string(10, 'a'), 0));
  ASSERT_TRUE(items.CreateItem("1.3_b", 20, "b.flac"));
  ASSERT_TRUE(items.SetItemData("1.3_b", std::string(20, 'b'), 0));
  // Locked, so only a.flac can be cleared.
  items.LockItem("downloader", "1.3_b");

  auto commands = Commands(nullptr, cache->get());
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0]->ID(), "cache.clearPersistent");
  EXPECT_EQ(commands[1]->ID(), "cache.persistentCacheSize");
  EXPECT_EQ(**commands[1]->Execute(rpc::Cmd{}), 30);
  ASSERT_TRUE(commands[0]->Execute(rpc::Cmd{}));
  // 30 - 10: the unlocked a.flac went, the locked b.flac stayed.
  EXPECT_EQ(**commands[1]->Execute(rpc::Cmd{}), 20);

  // After a move the commands reach the new folder.
  ASSERT_TRUE((*cache)->SetPath(dir / "elsewhere"));
  // The commands hold the persistent cache itself, not a folder, so they see the empty new one.
  EXPECT_EQ(**commands[1]->Execute(rpc::Cmd{}), 0);
}

// The instance is the process's, built once and never let go: the test runs in a child process
// of its own (re-executed, so it starts without one and a repeated run starts afresh), which
// writes what did not hold to its standard error.
TEST(TemporaryCacheCommandsTest, TheProcessHasOneStreamingCache) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto child = [] {
    std::string failed;
    // Failures are gathered as text instead of gtest assertions; only the exit code and standard
    // error reach the parent.
    auto expect = [&](bool holds, const char* what) {
      if (!holds) failed += std::string(what) + "\n";
    };
    {
      testing::TempDir dir;
      expect(TemporaryCacheInstance() == nullptr, "an instance before the first was made");
      auto first = NewTemporaryCache(dir / "cache/temporary", 100, [] { return int64_t{200}; });
      if (!first) {
        std::fprintf(stderr, "%s\n", first.error().message().c_str());
        // _exit skips static destructors and atexit handlers, so the instance that is never let go
        // is not torn down on the way out.
        _exit(1);
      }
      // A second call with other arguments must hand back the first instance and leave the file
      // system alone.
      auto second = NewTemporaryCache(dir / "elsewhere", 5, nullptr);
      expect(second && *first == *second, "the second call made another instance");
      expect(TemporaryCacheInstance() == *first, "the instance is not the first one made");
      expect((*first)->MaxSize() == 100, "the size is not the first call's");
      expect((*first)->GetPath() == dir / "cache/temporary", "the folder is not the first call's");
      expect(!std::filesystem::exists(dir / "elsewhere"), "the second call made its folder");
      expect(static_cast<bool>((*first)->Close()), "the cache did not close");
    }
    std::fputs(failed.c_str(), stderr);
    _exit(failed.empty() ? 0 : 1);
  };
  // Only the exit code decides; the empty pattern matches whatever the child wrote to standard
  // error.
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pellar::cache
