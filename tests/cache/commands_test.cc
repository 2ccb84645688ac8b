#include "cache/commands.h"

#include <gtest/gtest.h>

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
  c.LockItem("streamer", "streamed");
  ASSERT_TRUE(c.CreateItem("old", 50, "old"));
  ASSERT_TRUE(c.SetItemData("old", std::string(50, 'o'), 0));

  auto commands = Commands(&c, nullptr);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0]->ID(), "cache.temporaryCacheSize");
  EXPECT_EQ(commands[1]->ID(), "cache.clearTemporary");

  auto size = commands[0]->Execute(rpc::Cmd{});
  ASSERT_TRUE(size);
  EXPECT_EQ(**size, 1050);
  auto cleared = commands[1]->Execute(rpc::Cmd{});
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(cleared->has_value());  // no data
  EXPECT_EQ(**commands[0]->Execute(rpc::Cmd{}), 1000);
  EXPECT_TRUE(c.GetItem("streamed"));

  ASSERT_TRUE(c.Close());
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
  items.LockItem("downloader", "1.3_b");

  auto commands = Commands(nullptr, cache->get());
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0]->ID(), "cache.clearPersistent");
  EXPECT_EQ(commands[1]->ID(), "cache.persistentCacheSize");
  EXPECT_EQ(**commands[1]->Execute(rpc::Cmd{}), 30);
  ASSERT_TRUE(commands[0]->Execute(rpc::Cmd{}));
  EXPECT_EQ(**commands[1]->Execute(rpc::Cmd{}), 20);

  // After a move the commands reach the new folder.
  ASSERT_TRUE((*cache)->SetPath(dir / "elsewhere"));
  EXPECT_EQ(**commands[1]->Execute(rpc::Cmd{}), 0);
}

TEST(TemporaryCacheCommandsTest, TheProcessHasOneStreamingCache) {
  testing::TempDir dir;
  EXPECT_EQ(TemporaryCacheInstance(), nullptr);
  auto first = NewTemporaryCache(dir / "cache/temporary", 100, [] { return int64_t{200}; });
  ASSERT_TRUE(first) << first.error().message();
  auto second = NewTemporaryCache(dir / "elsewhere", 5, nullptr);
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(TemporaryCacheInstance(), *first);
  EXPECT_EQ((*first)->MaxSize(), 100);
  EXPECT_EQ((*first)->GetPath(), dir / "cache/temporary");
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
  EXPECT_TRUE((*first)->Close());
}

}  // namespace
}  // namespace pellar::cache
