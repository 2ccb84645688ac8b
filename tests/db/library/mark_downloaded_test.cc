#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>

#include "cache/item_cache.h"
#include "fixture.h"
#include "killing_driver.h"
#include "lib/openssl/sha1.h"
#include "services/api/v1/records.h"
#include "testing/recording_pusher.h"

namespace pellar::library {
namespace {

using api::PlaylistItem;
using api::Track;

class MarkDownloadedTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    CreateTables(*driver_);
    auto opened = cache::ItemCache::Open(dir_ / "offline");
    ASSERT_TRUE(opened) << opened.error().message();
    cache_ = std::move(*opened);
  }
  void TearDown() override {
    if (cache_) (void)cache_->Close();
    LibraryTest::TearDown();
  }

  // Record id -> type, of every push.
  std::map<std::string, int> Pushed() {
    std::map<std::string, int> pushed;
    for (const auto& p : pusher_.pushes())
      pushed[p.data["Document"]["id"].get<std::string>()] = p.data["Type"].get<int>();
    return pushed;
  }

  // An offline item, with its whole file on disk or not.
  void Cache(const std::string& id, bool with_file) { CacheFetched(id, with_file ? 4 : 0); }
  // An offline item of which the first `fetched` of its 4 bytes arrived (none: no file). Its
  // file has its full length from the first write on, as a download makes it.
  void CacheFetched(const std::string& id, int fetched) {
    ASSERT_TRUE(cache_->CreateItem(id, 4, id + ".mp3"));
    if (fetched > 0) {
      ASSERT_TRUE(cache_->SetItemData(id, std::span<const char>(kContent, fetched), 0));
      (void)cache_->CloseItem(id);
    }
  }
  static constexpr const char* kContent = "abcd";

  template <class R>
  std::string Add(bool marked) {
    R record;
    *record.mutable_id() = NewId();
    record.set_localid(marked ? "true" : "");
    EXPECT_TRUE(driver_->Create(record));
    return objectid::Hex(record.id());
  }

  template <class R>
  std::map<std::string, std::string> Marks() {
    std::map<std::string, std::string> marks;
    for (const R& row : All<R>()) marks[objectid::Hex(row.id())] = row.localid();
    return marks;
  }

  std::unique_ptr<cache::ItemCache> cache_;
  // Every push tells of one record and of no record it replaced.
  pellar::testing::RecordingPusher pusher_{[](const pellar::testing::RecordingPusher::Pushed& p) {
    EXPECT_EQ(p.cmd, "library.updateLibraryItem");
    EXPECT_TRUE(p.data["OldId"].is_null());
  }};
};

TEST_F(MarkDownloadedTest, MarksFollowTheCache) {
  const std::string cached_track = Add<Track>(false);
  const std::string stale_track = Add<Track>(true);  // marked, but its file is gone
  const std::string plain_track = Add<Track>(false);
  const std::string cached_item = Add<PlaylistItem>(true);
  const std::string stale_item = Add<PlaylistItem>(true);  // marked, but never cached
  Cache("file1_" + cached_track, true);
  Cache("file2_" + stale_track, false);
  Cache("file3_" + cached_item, true);
  Cache("no-separator", true);
  Cache("file4_nothex", true);

  UpSyncEvents events;
  Library(*driver_).MarkDownloaded(cache_.get(), pusher_);

  EXPECT_EQ(Marks<Track>(), (std::map<std::string, std::string>{
                                {cached_track, "true"}, {stale_track, ""}, {plain_track, ""}}));
  EXPECT_EQ(Marks<PlaylistItem>(),
            (std::map<std::string, std::string>{{cached_item, "true"}, {stale_item, ""}}));
  // Each record whose mark changed, the cleared ones too, as it is now.
  EXPECT_EQ(Pushed(), (std::map<std::string, int>{{cached_track, ItemTypeTrack},
                                                  {stale_track, ItemTypeTrack},
                                                  {cached_item, ItemTypePlaylistItem},
                                                  {stale_item, ItemTypePlaylistItem}}));
  for (const auto& p : pusher_.pushes()) {
    const std::string id = p.data["Document"]["id"];
    EXPECT_EQ(p.data["Document"].value("localId", ""),
              id == cached_track || id == cached_item ? "true" : "")
        << id;
  }
  // The item whose file was gone is forgotten; the badly named ones stay.
  EXPECT_EQ(cache_->GetItem("file2_" + stale_track), nullptr);
  EXPECT_NE(cache_->GetItem("no-separator"), nullptr);
  EXPECT_NE(cache_->GetItem("file4_nothex"), nullptr);
  EXPECT_TRUE(All<UpSyncItem>().empty());
  EXPECT_TRUE(events.items().empty());
}

// Clearing and setting the marks of a table is one step: when setting fails, the cleared
// marks come back.
TEST_F(MarkDownloadedTest, FailedMarkingKeepsTheOldMarks) {
  const std::string marked = Add<Track>(true);
  const std::string cached = Add<Track>(false);
  Cache("file1_" + cached, true);
  std::vector<Track> none;
  ASSERT_TRUE(
      driver_->Raw("CREATE TRIGGER refuse_marks BEFORE UPDATE OF localId ON tracks "
                   "WHEN NEW.localId = 'true' BEGIN SELECT RAISE(ABORT, 'refused'); END",
                   none));
  Library(*driver_).MarkDownloaded(cache_.get(), pusher_);
  EXPECT_EQ(Marks<Track>(), (std::map<std::string, std::string>{{marked, "true"}, {cached, ""}}));
}

// A driver that runs `before` once, as its first transaction is about to begin.
class BeforeTransaction : public KillingDriver {
 public:
  BeforeTransaction(driver::Driver& real, std::function<void()> before)
      : KillingDriver(real, {.commits_end = false}, &writes_, &commits_),
        before_(std::move(before)) {}
  Status Transaction(const TransactionFunc& fn) override {
    if (before_) std::exchange(before_, nullptr)();
    return KillingDriver::Transaction(fn);
  }

 private:
  int writes_ = 0, commits_ = 0;
  std::function<void()> before_;
};

// A download that ends while the marks move (its file stored, then its record marked, after
// the marking began and before it changed a row) keeps its mark.
TEST_F(MarkDownloadedTest, ADownloadEndingMeanwhileKeepsItsMark) {
  const std::string downloaded = Add<Track>(false);
  BeforeTransaction driver(*driver_, [&] {
    Cache("file1_" + downloaded, true);
    driver::Query query;
    query.where = {driver::Where("id", driver::FieldOpEq, downloaded)};
    EXPECT_TRUE(driver_->Updates(Track::default_instance(), &query, {{"localId", "true"}}));
  });
  Library(driver).MarkDownloaded(cache_.get(), pusher_);
  EXPECT_EQ(Marks<Track>(), (std::map<std::string, std::string>{{downloaded, "true"}}));
  EXPECT_EQ(Pushed(), (std::map<std::string, int>{{downloaded, ItemTypeTrack}}));
}

// Identifiers that an earlier version stored as marks (the cloud's "localId") are emptied as
// the library opens; the marks of offline copies stay.
TEST_F(MarkDownloadedTest, OpeningTheLibraryEmptiesIdentifiersStoredAsMarks) {
  const std::string marked = Add<Track>(true);
  const std::string plain = Add<Track>(false);
  const std::string named = Add<Track>(false);
  const std::string item = Add<PlaylistItem>(false);
  for (const std::string& id : {named, item}) {
    driver::Query query;
    query.where = {driver::Where("id", driver::FieldOpEq, id)};
    for (const driver::Record* table :
         {static_cast<const driver::Record*>(&Track::default_instance()),
          static_cast<const driver::Record*>(&PlaylistItem::default_instance())})
      ASSERT_TRUE(driver_->Updates(*table, &query, {{"localId", id}}));
  }
  ASSERT_EQ(Marks<Track>()[named], named);
  CreateTables(*driver_);
  EXPECT_EQ(Marks<Track>(),
            (std::map<std::string, std::string>{{marked, "true"}, {plain, ""}, {named, ""}}));
  EXPECT_EQ(Marks<PlaylistItem>(), (std::map<std::string, std::string>{{item, ""}}));
}

// Only a whole copy is marked, told by its length and its stored ranges: one cut short, or one
// of full length whose bytes have not all arrived, stays unmarked. The copies are not read
// (their digests were checked when their downloads ended), so one of the right length holding
// other bytes stays marked and kept.
TEST_F(MarkDownloadedTest, OnlyWholeCopiesAreMarked) {
  struct Case {
    const char* name;
    std::string sha1;  // the record's
    int cut = 0;       // bytes taken off the file's end
    const char* mark;
    bool kept;
    int fetched = 4;  // of the 4 bytes
  } cases[] = {
      {"whole, no digest stored", "", 0, "true", true},
      {"whole, its digest", openssl::Hex(openssl::Sha1::Of(kContent)), 0, "true", true},
      {"whole, the digest in capitals", "81FE8BFE87576C3ECB22426F8E57847382917ACF", 0, "true",
       true},
      {"cut short", "", 1, "", true},
      {"another file of the same length", openssl::Hex(openssl::Sha1::Of("abce")), 0, "true", true},
      {"full length, its last byte not fetched", "", 0, "", true, 3},
      {"full length, not all fetched, its digest", openssl::Hex(openssl::Sha1::Of(kContent)), 0, "",
       true, 3},
  };
  std::map<std::string, const Case*> ids;
  for (const Case& c : cases) {
    Track track;
    *track.mutable_id() = NewId();
    track.set_fileitemsha1(c.sha1);
    track.set_localid("true");
    ASSERT_TRUE(driver_->Create(track));
    const std::string id = objectid::Hex(track.id());
    CacheFetched("file_" + id, c.fetched);
    if (c.cut) std::filesystem::resize_file(cache_->ItemPath("file_" + id), 4 - c.cut);
    ids[id] = &c;
  }
  Library(*driver_).MarkDownloaded(cache_.get(), pusher_);
  for (const auto& [id, c] : ids) {
    SCOPED_TRACE(c->name);
    EXPECT_EQ(Marks<Track>()[id], c->mark);
    EXPECT_EQ(cache_->GetItem("file_" + id) != nullptr, c->kept);
  }
}

// The tracks of one CUE sheet share the one copy of its image, stored under one of them.
TEST_F(MarkDownloadedTest, RecordsSharingAStoredFileAreMarked) {
  std::vector<std::string> parts;
  for (int n = 0; n < 3; ++n) {
    Track track;
    *track.mutable_id() = NewId();
    track.set_fileitemid("image");
    ASSERT_TRUE(driver_->Create(track));
    parts.push_back(objectid::Hex(track.id()));
  }
  const std::string other = Add<Track>(false);
  Cache("image_" + parts[0], true);
  Library(*driver_).MarkDownloaded(cache_.get(), pusher_);
  EXPECT_EQ(Marks<Track>(),
            (std::map<std::string, std::string>{
                {parts[0], "true"}, {parts[1], "true"}, {parts[2], "true"}, {other, ""}}));
  EXPECT_EQ(Pushed(),
            (std::map<std::string, int>{
                {parts[0], ItemTypeTrack}, {parts[1], ItemTypeTrack}, {parts[2], ItemTypeTrack}}));
  // Each names the one copy, which stays while any of them keeps it.
  for (const std::string& part : parts) {
    cache::ItemPtr copy = cache_->GetItem("image_" + part);
    ASSERT_TRUE(copy) << part;
    EXPECT_EQ(copy->Path(), cache_->GetItem("image_" + parts[0])->Path());
  }
  ASSERT_TRUE(cache_->DeleteSharedItem("image_" + parts[0], "image_"));
  EXPECT_TRUE(cache_->GetItem("image_" + parts[1])->IsWhole());
}

TEST_F(MarkDownloadedTest, WithoutCacheNothingChanges) {
  const std::string marked = Add<Track>(true);
  Library(*driver_).MarkDownloaded(nullptr, pusher_);
  EXPECT_EQ(Marks<Track>()[marked], "true");
  EXPECT_TRUE(Pushed().empty());
}

}  // namespace
}  // namespace pellar::library
