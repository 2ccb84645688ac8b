/*
 * Tests for Item, which ties a record of stored byte ranges and a size to a file under a root
 * folder, and for CheckItemName. The Stored helper writes the file before building the record, so
 * a test can make the record and the file disagree on purpose. The tests check that writes are
 * clamped to the size, that reads stop at whichever ends first of the recorded ranges and the real
 * file, and that a file removed from outside drops both the recorded ranges and the access time.
 */
#include "cache/item.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "cache/errors.h"
#include "cache/item_name.h"
#include "media_fixtures/media_fixtures.h"

namespace pellar::cache {
namespace {

namespace fs = std::filesystem;

// Views the string's size() bytes as the span that WriteAt takes.
std::span<const char> Bytes(const std::string& s) { return {s.data(), s.size()}; }

class ItemTest : public ::testing::Test {
 protected:
  // An item of `size` bytes whose file holds `fill` and whose record lists `ranges`.
  std::shared_ptr<Item> Stored(uint64_t size, std::vector<Range> ranges, const std::string& fill) {
    // Every call writes the same file "f" under the same id, so items from earlier calls share
    // that file.
    testing::WriteFile(dir_ / "f", fill);
    return std::make_shared<Item>(dir_.path(), ItemMeta{"id", size, "f", Ranges{ranges}});
  }

  testing::TempDir dir_;
};

TEST_F(ItemTest, WritesRecordClampedRangesInPreSizedFiles) {
  Item item(dir_.path(), ItemMeta{"id", 100, "sub/dir/file", Ranges{}});
  // A 10-byte write at 95 into a 100-byte item fits exactly, so it reports 10 and records the
  // range 95 to 100.
  auto n = item.WriteAt(Bytes(std::string(10, 'x')), 95);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 10u);
  EXPECT_EQ(item.StoredRanges(), (Ranges{{{95, 100}}}));
  EXPECT_TRUE(fs::exists(dir_ / "sub/dir/file"));
  // Bytes at or past the size are not part of the item.
  ASSERT_TRUE(item.WriteAt(Bytes("yy"), 100));
  EXPECT_EQ(item.StoredRanges(), (Ranges{{{95, 100}}}));

  // OpenFile sizes the file to the recorded size before any byte is written.
  Item fresh(dir_.path(), ItemMeta{"id2", 1000, "g", Ranges{}});
  ASSERT_TRUE(fresh.OpenFile());
  EXPECT_EQ(fs::file_size(dir_ / "g"), 1000u);
  EXPECT_EQ(fresh.Size(), 1000);

  Item empty(dir_.path(), ItemMeta{"id3", 0, "empty", Ranges{}});
  ASSERT_TRUE(empty.OpenFile());
  EXPECT_EQ(fs::file_size(dir_ / "empty"), 0u);
}

TEST_F(ItemTest, ReadsOnlyStoredBytes) {
  // The record covers 0 to 80 of a file of 100 bytes, so a read at 50 with a 100-byte buffer
  // returns 30, and a read at 80 fails with no data instead of returning zero.
  auto item = Stored(100, {{0, 80}}, std::string(100, 'a'));
  char buf[100];
  auto n = item->ReadAt(buf, 50);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 30u);
  auto at_end = item->ReadAt(buf, 80);
  ASSERT_FALSE(at_end);
  EXPECT_TRUE(IsNoData(at_end.error()));

  // A read before the first recorded range fails, even though the file holds bytes there.
  auto later = Stored(100, {{10, 80}}, std::string(100, 'a'));
  EXPECT_FALSE(later->ReadAt(buf, 0));
}

TEST_F(ItemTest, ReadsNeverPassWhatTheFileHolds) {
  // Records that promise more than the file holds: shortened and empty files.
  struct Case {
    std::string fill;
    int64_t off;
    size_t want;  // 0: "no data"
  };
  // Each record claims 0 to 100. A 40-byte file read at 20 gives 20 bytes, a read at 60 is past
  // the file and gives no data, and an empty file gives no data.
  const Case cases[] = {{std::string(40, 'b'), 20, 20}, {std::string(40, 'b'), 60, 0}, {"", 0, 0}};
  for (const Case& c : cases) {
    auto item = Stored(100, {{0, 100}}, c.fill);
    std::string buf(100, '\0');
    auto n = item->ReadAt(buf, c.off);
    if (c.want == 0) {
      ASSERT_FALSE(n) << c.off;
      EXPECT_TRUE(IsNoData(n.error()));
    } else {
      ASSERT_TRUE(n) << n.error().message();
      EXPECT_EQ(*n, c.want);
    }
    // Releases the file before the next Stored call rewrites "f".
    item->Close();
  }
}

TEST_F(ItemTest, AFileRemovedOutsideDropsTheRecordedBytes) {
  auto item = Stored(100, {{0, 100}}, std::string(100, 'c'));
  fs::remove(dir_ / "f");
  EXPECT_EQ(item->PercentageOfCaching(), 0);
  char buf[10];
  auto n = item->ReadAt(buf, 0);  // must not serve the zeros of a file made anew
  ASSERT_FALSE(n);
  EXPECT_TRUE(IsNoData(n.error()));
  EXPECT_EQ(item->StoredRanges(), Ranges{});
}

TEST_F(ItemTest, PercentageOfCaching) {
  EXPECT_EQ(Stored(0, {}, "")->PercentageOfCaching(), 0);
  // 999 of 1000 bytes gives 99, so the percentage is truncated, not rounded. These files are
  // empty, yet the percentage follows the record.
  EXPECT_EQ(Stored(1000, {{0, 999}}, "")->PercentageOfCaching(), 99);
  EXPECT_EQ(Stored(1000, {{0, 1000}}, "")->PercentageOfCaching(), 100);
  EXPECT_TRUE(Stored(1000, {{0, 1000}}, "")->IsFullyCached());
  // Two ranges of 250 bytes each make 500 of 1000, which is 50.
  EXPECT_EQ(Stored(1000, {{0, 250}, {500, 750}}, "")->PercentageOfCaching(), 50);
}

TEST_F(ItemTest, LastAccessIsTheFilesAccessTime) {
  auto item = Stored(10, {}, "x");
  struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  // Sets the file's access and modification times, and LastAccess reports that time. Once the file
  // is removed, it reports a default time_point.
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / "f").c_str(), times, 0), 0);
  EXPECT_EQ(std::chrono::system_clock::to_time_t(item->LastAccess()), 1700000000);
  fs::remove(dir_ / "f");
  EXPECT_EQ(item->LastAccess(), std::chrono::system_clock::time_point{});
}

TEST(ItemNameTest, NamesStayBelowTheRoot) {
  // "..a" and "a..b" pass because only a whole ".." component climbs out of the root.
  for (const char* good : {"a", "a/b.flac", "./a", "dir/./b", "..a", "a..b"}) {
    EXPECT_TRUE(CheckItemName(good)) << good;
  }
  for (const char* bad : {"", ".", "./", "/etc/passwd", "..", "../x", "a/../../x", "a/..", "a/",
                          ".metadata", ".metadata/data", "./.metadata/data"}) {
    EXPECT_FALSE(CheckItemName(bad)) << bad;
  }
  // A name with an embedded null byte is refused.
  EXPECT_FALSE(CheckItemName(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace pellar::cache
