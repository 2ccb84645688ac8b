/*
 * Tests the item cache: records of items (id, declared size, a file name under the root and the
 * stored byte ranges) that outlive reopening, beside the items' files. Tests write a fixed byte
 * pattern into items at given offsets, so any read can be checked against Pattern at the same
 * offset. They cover which range a filler should fetch next, whole-file adds from a Reader, name
 * checks, per-owner locks, deletion and clearing, files shared by several records, a closed cache
 * and reads racing writes. Each test gets a fresh temporary root from the fixture; Reopen drops
 * the cache and opens it again over that root.
 */
#include "cache/item_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cache/errors.h"
#include "media_fixtures/media_fixtures.h"

namespace pellar::cache {
namespace {

namespace fs = std::filesystem;

// Byte i of every test file.
char PatternAt(int64_t i) { return static_cast<char>('a' + i % 23); }

// Bytes [from, from + n) of the pattern; a shift by any amount that is not a multiple of 23
// changes the bytes, so misplaced data shows.
std::string Pattern(int64_t from, int64_t n) {
  std::string s(static_cast<size_t>(n), '\0');
  for (int64_t i = 0; i < n; ++i) s[static_cast<size_t>(i)] = PatternAt(from + i);
  return s;
}

// Reads a string in pieces; fails once `fail_after` bytes were handed out.
class PiecewiseReader : public Reader {
 public:
  // Hands out at most `piece` bytes per call, 7 by default, so callers must loop; fail_after =
  // SIZE_MAX never fails.
  explicit PiecewiseReader(std::string data, size_t fail_after = SIZE_MAX, size_t piece = 7)
      : data_(std::move(data)), fail_after_(fail_after), piece_(piece) {}
  Result<size_t> Read(std::span<char> buf) override {
    // The check comes before copying: with fail_after 500 and pieces of 7, calls reach 497, then
    // 504, and the next call fails, so 504 bytes were handed out.
    if (at_ >= fail_after_) return Fail("connection reset");
    // Zero once the data is used up, which marks its end.
    size_t n = std::min({buf.size(), data_.size() - at_, piece_});
    std::copy_n(data_.data() + at_, n, buf.data());
    at_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t fail_after_;
  size_t piece_;
  size_t at_ = 0;
};

// The error of a result, its value dropped.
template <class T>
Status Dropped(const Result<T>& result) {
  // Keeps only the error so calls returning different value types can share one list of Status
  // functions.
  if (!result) return std::unexpected(result.error());
  return {};
}

class ItemCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { Reopen(); }

  // Resetting first closes the old cache before another is opened on the same root.
  void Reopen() {
    cache_.reset();
    auto opened = ItemCache::Open(root());
    ASSERT_TRUE(opened) << opened.error().message();
    cache_ = std::move(*opened);
  }
  fs::path root() const { return dir_ / "cache"; }

  // Stores the bytes of [start, end) of the pattern in the item.
  void Store(const std::string& id, int64_t start, int64_t end) {
    // start is also the write offset, so every byte sits at its own pattern position.
    auto n = cache_->SetItemData(id, Pattern(start, end - start), start);
    ASSERT_TRUE(n) << n.error().message();
  }
  // Follows what the stream's filler does with the inclusive ranges it is given.
  void Fetch(const std::string& id, Range wanted) {
    // Ranges from NextNeededRange are inclusive, hence end + 1, clipped to the size: {949, 999} on
    // a 1000-byte item stores [949, 1000).
    int64_t end = std::min<int64_t>(wanted.end + 1, cache_->GetItem(id)->Meta().size);
    Store(id, wanted.start, end);
  }

  testing::TempDir dir_;
  std::unique_ptr<ItemCache> cache_;
};

TEST_F(ItemCacheTest, NextNeededRange) {
  struct Case {
    const char* name;
    std::vector<Range> stored;
    int64_t offset;
    Range want;
  };
  // Each item is 1000 bytes, asked in pieces of 100. After a stored range ending at e the wanted
  // range is {e - 1, e + 100}, its end clipped to the last byte: [0, 950) gives {949, 999}. {0, 0}
  // means nothing is needed.
  const Case cases[] = {
      {"nothing stored", {}, 0, {0, 100}},
      {"after the stored start", {{0, 300}}, 50, {299, 400}},
      {"in a gap: continues the range before it", {{0, 300}, {600, 700}}, 450, {299, 400}},
      {"before every range: continues the first", {{500, 700}}, 100, {699, 800}},
      {"complete", {{0, 1000}}, 0, {0, 0}},
      {"offset at the last byte counts as 0", {}, 999, {0, 100}},
      {"offset past the end counts as 0", {}, 5000, {0, 100}},
      {"negative offset counts as 0", {}, -1, {0, 100}},
      {"near the end", {{0, 950}}, 940, {949, 999}},
      // The range found reaches the end while earlier bytes are missing: the first gap.
      {"tail stored, head missing", {{500, 1000}}, 100, {0, 100}},
      {"tail stored, middle missing", {{0, 300}, {600, 1000}}, 700, {299, 400}},
      {"only the last bytes", {{900, 1000}}, 950, {0, 100}},
  };
  // Every case has its own item, its file named by the case's index so files do not clash.
  for (const Case& c : cases) {
    std::string id = c.name;
    ASSERT_TRUE(cache_->CreateItem(id, 1000, "n" + std::to_string(&c - cases)));
    for (const Range& r : c.stored) Store(id, r.start, r.end);
    auto got = cache_->NextNeededRange(id, 100, c.offset);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name << ": got " << got->String();
  }
  // An id without a record is an error, not an empty range.
  auto missing = cache_->NextNeededRange("nobody", 100, 0);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorCode::kNotFound));
}

TEST_F(ItemCacheTest, AFillerAskingAgainCompletesEveryItem) {
  // Stored pieces that once made the filler ask for one stored byte for ever.
  const std::vector<std::vector<Range>> starts = {
      {}, {{900, 1000}}, {{0, 10}, {500, 1000}}, {{100, 200}, {400, 1000}}};
  for (size_t i = 0; i < starts.size(); ++i) {
    std::string id = "item" + std::to_string(i);
    ASSERT_TRUE(cache_->CreateItem(id, 1000, id));
    for (const Range& r : starts[i]) Store(id, r.start, r.end);
    int asks = 0;
    // Fetches whatever is asked until the end comes back 0; the 50-ask limit turns a loop that
    // never finishes into a failure.
    for (;; ++asks) {
      ASSERT_LT(asks, 50) << id << " never completes";
      auto next = cache_->NextNeededRange(id, 100, 0);
      ASSERT_TRUE(next);
      if (next->end == 0) break;
      Fetch(id, *next);
    }
    EXPECT_EQ(*cache_->ItemCachingPercentage(id), 100) << id;
    std::string all(1000, '\0');
    auto n = cache_->ItemData(id, all, 0);
    ASSERT_TRUE(n);
    // n may be shorter than the buffer, so only the bytes read are compared.
    EXPECT_EQ(all.substr(0, *n), Pattern(0, 1000)) << id;
  }
}

TEST_F(ItemCacheTest, RecordsAndFilesSurviveReopening) {
  ASSERT_TRUE(cache_->CreateItem("song", 1000, "dir/song.flac"));
  Store("song", 0, 400);
  Store("song", 600, 1000);
  Reopen();

  ItemPtr item = cache_->GetItem("song");
  ASSERT_TRUE(item);
  ItemMeta meta = item->Meta();
  EXPECT_EQ(meta.size, 1000u);
  EXPECT_EQ(meta.name, "dir/song.flac");
  // The two ranges stay apart across reopening, the gap between them kept.
  EXPECT_EQ(meta.ranges, (Ranges{{{0, 400}, {600, 1000}}}));
  std::string buf(1000, '\0');
  auto n = cache_->ItemData("song", buf, 100);
  ASSERT_TRUE(n);
  // Reading at 100 stops at the gap at 400, so 300 bytes come back.
  EXPECT_EQ(buf.substr(0, *n), Pattern(100, 300));
  // 800 of the 1000 bytes are stored.
  EXPECT_EQ(*cache_->ItemCachingPercentage("song"), 80);

  // Creating a stored item returns it as stored, whatever the arguments say.
  auto again = cache_->CreateItem("song", 5, "other");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->Meta().size, 1000u);
  EXPECT_EQ((*again)->Meta().name, "dir/song.flac");
  // No file appears under the name passed to the repeated create.
  EXPECT_FALSE(fs::exists(root() / "other"));
  EXPECT_EQ(cache_->GetItem("song"), *again);  // now the open item
  EXPECT_EQ(cache_->ItemPath("song"), (root() / "dir/song.flac").string());
  // An unknown id gives an empty path rather than an error.
  EXPECT_EQ(cache_->ItemPath("nobody"), "");
  EXPECT_EQ(cache_->GetPath(), root());
}

TEST_F(ItemCacheTest, CreatingTouchesNoFileAndUnknownItemsAreNotWritten) {
  // Creating only writes a record; the file appears on OpenItem, at the full declared size.
  ASSERT_TRUE(cache_->CreateItem("a", 100, "a"));
  EXPECT_FALSE(fs::exists(root() / "a"));
  // Writing to an id without a record fails and leaves no file behind.
  auto n = cache_->SetItemData("ghost", "abc", 0);
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().is(ErrorCode::kNotFound));
  EXPECT_FALSE(fs::exists(root() / "ghost"));
  EXPECT_FALSE(cache_->OpenItem("ghost"));
  EXPECT_EQ(cache_->OpenItem("ghost").error().message(), "cache item with id 'ghost' not found");
  ASSERT_TRUE(cache_->OpenItem("a"));
  EXPECT_EQ(fs::file_size(root() / "a"), 100u);
}

TEST_F(ItemCacheTest, SizeCountsFilesWithTheirFullLength) {
  ASSERT_TRUE(cache_->CreateItem("a", 1000, "a"));
  ASSERT_TRUE(cache_->CreateItem("b", 500, "b"));
  Store("a", 0, 10);
  // Only items with a file count, each at its declared size: b adds its 500 only once a write has
  // made its file.
  EXPECT_EQ(*cache_->Size(), 1000);
  Store("b", 0, 10);
  EXPECT_EQ(*cache_->Size(), 1500);
}

TEST_F(ItemCacheTest, AddItemStoresWholeFiles) {
  PiecewiseReader reader(Pattern(0, 1000));
  // A whole add writes the file and marks the item complete in one step.
  ASSERT_TRUE(cache_->AddItem("x_1", reader, 1000, "music/x.mp3"));
  EXPECT_EQ(testing::ReadFile(root() / "music/x.mp3"), Pattern(0, 1000));
  EXPECT_EQ(*cache_->ItemCachingPercentage("x_1"), 100);

  PiecewiseReader again(Pattern(0, 1000));
  auto exists = cache_->AddItem("x_1", again, 1000, "music/x.mp3");
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().message(), "cache item with id 'x_1' already exists");

  // A record whose file was deleted is replaced.
  fs::remove(root() / "music/x.mp3");
  PiecewiseReader replaced(Pattern(5, 300));
  // The replacement may change both the size and the name.
  ASSERT_TRUE(cache_->AddItem("x_1", replaced, 300, "music/y.mp3"));
  EXPECT_EQ(cache_->GetItem("x_1")->Meta().name, "music/y.mp3");
  EXPECT_EQ(testing::ReadFile(root() / "music/y.mp3"), Pattern(5, 300));
}

TEST_F(ItemCacheTest, AFailedAddItemLeavesNoPartialFile) {
  PiecewiseReader whole(Pattern(0, 1000));
  ASSERT_TRUE(cache_->AddItem("x_1", whole, 1000, "music/x.mp3"));
  fs::remove(root() / "music/x.mp3");  // the record still says complete

  // This reader fails after 504 bytes, part way through the file.
  PiecewiseReader broken(Pattern(0, 1000), 500);
  auto added = cache_->AddItem("x_1", broken, 1000, "music/x.mp3");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message(), "connection reset");
  EXPECT_FALSE(fs::exists(root() / "music/x.mp3"));
  EXPECT_TRUE(fs::is_empty(root() / "music"));  // no piece left beside it either
  EXPECT_EQ(*cache_->ItemCachingPercentage("x_1"), 0);
  // With its file gone the item no longer counts as complete.
  EXPECT_FALSE(cache_->FirstFullyCachedItemByPrefix("x_"));
}

TEST_F(ItemCacheTest, NamesNeverLeaveTheCacheFolder) {
  // Empty, absolute, escaping and .metadata names are refused by both CreateItem and AddItem.
  for (const char* bad : {"", "/tmp/evil", "../evil", "a/../../evil", ".metadata/data"}) {
    auto created = cache_->CreateItem("id", 10, bad);
    ASSERT_FALSE(created) << bad;
    EXPECT_TRUE(created.error().is(ErrorCode::kInvalidArgument));
    PiecewiseReader reader("0123456789");
    EXPECT_FALSE(cache_->AddItem("id", reader, 10, bad)) << bad;
  }
  EXPECT_FALSE(fs::exists(dir_ / "evil"));

  // A record that only marks presence (no name) must not take the root with it.
  ASSERT_TRUE(cache_->Update([](ItemCache::Tx& tx) { return tx.Save({"art.jpg", 0, "", {}}); }));
  ASSERT_TRUE(cache_->CreateItem("keep", 10, "keep"));
  Store("keep", 0, 10);
  ASSERT_TRUE(cache_->DeleteItem("art.jpg"));
  // keep survives, so deleting the nameless record left the root alone.
  EXPECT_TRUE(fs::exists(root() / "keep"));
  EXPECT_FALSE(cache_->GetItem("art.jpg"));

  // Item files are removed, never trees.
  ASSERT_TRUE(cache_->CreateItem("dir", 10, "d"));
  fs::create_directories(root() / "d/inner");
  testing::WriteFile(root() / "d/inner/precious", "x");
  auto deleted = cache_->DeleteItem("dir");
  ASSERT_FALSE(deleted);
  // rfind from position 0 checks that the message starts with the prefix.
  EXPECT_EQ(deleted.error().message().rfind("could not remove cache item file: ", 0), 0u);
  EXPECT_TRUE(fs::exists(root() / "d/inner/precious"));
  EXPECT_TRUE(cache_->GetItem("dir"));  // the record stays
}

TEST_F(ItemCacheTest, OwnerLocksAreCountedPerOwner) {
  ASSERT_TRUE(cache_->CreateItem("s", 10, "s"));
  cache_->LockItem("streamer", "s");
  cache_->LockItem("streamer", "s");  // a second stream of the same file
  cache_->LockItem("downloader", "s");
  std::string by = cache_->LockedBy("s");
  // Each owner is named once, in no fixed order.
  EXPECT_TRUE(by == "streamer, downloader" || by == "downloader, streamer") << by;

  cache_->UnLockItem("downloader", "s");
  // One of the streamer's two locks is released; it still holds the item, so closing fails.
  cache_->UnLockItem("streamer", "s");
  auto closed = cache_->CloseItem("s");
  ASSERT_FALSE(closed);
  EXPECT_TRUE(IsLockedError(closed.error()));
  EXPECT_EQ(cache_->LockedBy("s"), "streamer");

  cache_->UnLockItem("streamer", "s");
  EXPECT_FALSE(cache_->IsItemLocked("s"));
  EXPECT_EQ(cache_->LockedBy("s"), "");
  EXPECT_TRUE(cache_->CloseItem("s"));
  // Closing an item that was never opened succeeds, and unlocking one never locked is accepted.
  EXPECT_TRUE(cache_->CloseItem("never-open"));
  cache_->UnLockItem("streamer", "never-locked");
}

TEST_F(ItemCacheTest, DeleteItemRemovesLockedItemsToo) {
  ASSERT_TRUE(cache_->CreateItem("s", 10, "s"));
  Store("s", 0, 10);
  cache_->LockItem("streamer", "s");
  // A lock does not hold off DeleteItem, unlike Clear below.
  ASSERT_TRUE(cache_->DeleteItem("s"));
  EXPECT_FALSE(fs::exists(root() / "s"));
  EXPECT_FALSE(cache_->GetItem("s"));
  // A second delete finds no record.
  EXPECT_EQ(cache_->DeleteItem("s").error().message(), "cache item not found");
}

TEST_F(ItemCacheTest, ClearLeavesLockedItemsAndReportsTheFirstFailure) {
  for (const char* id : {"a", "b", "locked", "plain"}) {
    ASSERT_TRUE(cache_->CreateItem(id, 10, id));
    Store(id, 0, 10);
  }
  cache_->LockItem("streamer", "locked");
  // "a" and "b" cannot be removed: folders stand where their files were.
  for (const char* id : {"a", "b"}) {
    fs::remove(root() / id);
    fs::create_directories(root() / id / "x");
  }
  auto cleared = cache_->Clear();
  ASSERT_FALSE(cleared);
  // The error names a's path, the first failure, and plain is still cleared.
  EXPECT_NE(cleared.error().message().find((root() / "a").string()), std::string::npos)
      << cleared.error().message();
  EXPECT_TRUE(cache_->GetItem("locked"));
  EXPECT_TRUE(fs::exists(root() / "locked"));
  EXPECT_FALSE(cache_->GetItem("plain"));
  EXPECT_FALSE(fs::exists(root() / "plain"));

  for (const char* id : {"a", "b"}) fs::remove_all(root() / id);
  EXPECT_TRUE(cache_->Clear());
  // Only the locked item remains.
  EXPECT_EQ(cache_->GetItemsByPrefix("", 0).size(), 1u);
}

TEST_F(ItemCacheTest, FirstFullyCachedItemLooksAtTheFirstTenByIdentifier) {
  // Ids p00 to p10 sort as strings; only p10 is fully stored, the others hold half their bytes.
  for (int i = 0; i <= 10; ++i) {
    std::string id = "p" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    ASSERT_TRUE(cache_->CreateItem(id, 10, id));
    Store(id, 0, i == 10 ? 10 : 5);
  }
  ASSERT_TRUE(cache_->CreateItem("q", 10, "q"));
  Store("q", 0, 10);
  // p10 is the eleventh id under p, outside the first ten looked at, and q lacks the prefix.
  EXPECT_FALSE(cache_->FirstFullyCachedItemByPrefix("p"));  // p10 is the eleventh
  Store("p07", 5, 10);
  Store("p04", 5, 10);
  auto first = cache_->FirstFullyCachedItemByPrefix("p");
  ASSERT_TRUE(first);
  // p04 and p07 are both complete now; the earlier id wins.
  EXPECT_EQ((*first)->ID(), "p04");
  // A limit of 3 gives p00, p01, p02 in id order; a limit of 0 gives all 12 items.
  auto listed = cache_->GetItemsByPrefix("p", 3);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[2]->ID(), "p02");
  EXPECT_EQ(cache_->GetItemsByPrefix("", 0).size(), 12u);
}

// Records that share one file: the file counts once and goes with the last of them, two
// removals at once included.
TEST_F(ItemCacheTest, ASharedFileGoesWithItsLastRecord) {
  PiecewiseReader reader(Pattern(0, 100));
  ASSERT_TRUE(cache_->AddItem("f_a", reader, 100, "dir/one"));
  // Sharing with an item that has no record fails.
  Status gone = cache_->ShareItem("f_b", "f_gone");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is(ErrorCode::kNotFound));
  for (const char* id : {"f_b", "f_c", "f_d"}) ASSERT_TRUE(cache_->ShareItem(id, "f_a"));
  ASSERT_TRUE(cache_->ShareItem("f_b", "f_a"));  // shared already: nothing changes
  ASSERT_TRUE(cache_->CreateItem("g_a", 10, "dir/other"));
  Store("g_a", 0, 10);
  const fs::path file = root() / "dir" / "one";
  EXPECT_EQ(cache_->ItemPath("f_c"), file.string());
  EXPECT_TRUE(cache_->GetItem("f_c")->IsWhole());
  // 100 for the shared file, counted once for its four records, plus 10 for g_a.
  EXPECT_EQ(*cache_->Size(), 110);

  // Other records under f_ still name the file, so it stays.
  ASSERT_TRUE(cache_->DeleteSharedItem("f_a", "f_"));
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(cache_->GetItem("f_a"));
  // Only records under the prefix count: "g_a" names another file, and none names this one.
  ASSERT_TRUE(cache_->DeleteSharedItem("g_a", "f_"));
  EXPECT_FALSE(fs::exists(root() / "dir" / "other"));

  // Two removals at once: f_d still names the file, so neither may delete it.
  std::thread other([&] { EXPECT_TRUE(cache_->DeleteSharedItem("f_b", "f_")); });
  EXPECT_TRUE(cache_->DeleteSharedItem("f_c", "f_"));
  other.join();
  EXPECT_TRUE(fs::exists(file));
  ASSERT_TRUE(cache_->DeleteSharedItem("f_d", "f_"));
  // The last record under f_ took the file with it.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(cache_->GetItemsByPrefix("", 0).empty());
}

TEST_F(ItemCacheTest, EveryOperationOfAClosedCacheFails) {
  ASSERT_TRUE(cache_->CreateItem("a", 10, "a"));
  Store("a", 0, 10);
  ASSERT_TRUE(cache_->Close());
  char buf[4];
  PiecewiseReader reader("x");
  // Each operation must fail with the same message once closed, a second Close included.
  const std::vector<std::pair<const char*, std::function<Status()>>> ops = {
      {"Close", [&] { return cache_->Close(); }},
      {"CreateItem", [&] { return Dropped(cache_->CreateItem("b", 1, "b")); }},
      {"OpenItem", [&] { return Dropped(cache_->OpenItem("a")); }},
      {"ItemData", [&] { return Dropped(cache_->ItemData("a", buf, 0)); }},
      {"SetItemData", [&] { return Dropped(cache_->SetItemData("a", "x", 0)); }},
      {"AddItem", [&] { return cache_->AddItem("c", reader, 1, "c"); }},
      {"NextNeededRange", [&] { return Dropped(cache_->NextNeededRange("a", 1, 0)); }},
      {"Size", [&] { return Dropped(cache_->Size()); }},
      {"ItemCachingPercentage", [&] { return Dropped(cache_->ItemCachingPercentage("a")); }},
      {"FirstFullyCachedItemByPrefix",
       [&] { return Dropped(cache_->FirstFullyCachedItemByPrefix("a")); }},
      {"DeleteItem", [&] { return cache_->DeleteItem("a"); }},
      {"DeleteUnlockedItem", [&] { return Dropped(cache_->DeleteUnlockedItem("a")); }},
      {"CloseItem", [&] { return cache_->CloseItem("a"); }},
      {"Clear", [&] { return cache_->Clear(); }},
      {"View", [&] { return cache_->View([](auto&) { return Status{}; }); }},
  };
  for (const auto& [name, op] : ops) {
    auto result = op();
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().message(), "cache is closed") << name;
  }
  // GetItem and GetItemsByPrefix give nothing rather than an error.
  EXPECT_FALSE(cache_->GetItem("a"));
  EXPECT_TRUE(cache_->GetItemsByPrefix("", 0).empty());
  EXPECT_TRUE(fs::exists(root() / "a"));  // nothing was deleted
}

TEST_F(ItemCacheTest, ReadsAndWritesFromTwoThreads) {
  // 4 MiB written in 64 KiB pieces while the reader follows 16 KiB at a time.
  constexpr int64_t kSize = 4 << 20;
  constexpr int64_t kChunk = 64 << 10;
  ASSERT_TRUE(cache_->CreateItem("stream", kSize, "stream"));
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::thread writer([&] {
    for (int64_t off = 0; off < kSize; off += kChunk) {
      // Asking for the next range between writes runs it alongside the reader.
      if (!cache_->SetItemData("stream", Pattern(off, kChunk), off)) wrong++;
      (void)cache_->NextNeededRange("stream", kChunk, off);
    }
    done = true;
  });
  std::thread reader([&] {
    std::string buf(16 << 10, '\0');
    int64_t off = 0;
    while (off < kSize) {
      auto n = cache_->ItemData("stream", buf, off);
      if (!n) {
        // A no-data error means the reader is ahead of the writer, so it yields and tries again;
        // any other error counts as wrong and, once the writer is done, ends the loop.
        if (!IsNoData(n.error())) wrong++;
        if (done && !IsNoData(n.error())) break;
        std::this_thread::yield();
        continue;
      }
      // The bytes read must match the pattern at their own offset.
      if (buf.compare(0, *n, Pattern(off, static_cast<int64_t>(*n))) != 0) wrong++;
      off += static_cast<int64_t>(*n);
    }
  });
  writer.join();
  reader.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(*cache_->ItemCachingPercentage("stream"), 100);
  // A fully stored item needs no more range.
  EXPECT_EQ(*cache_->NextNeededRange("stream", kChunk, 0), Range{});
}

}  // namespace
}  // namespace pellar::cache
