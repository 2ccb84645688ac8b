// A process killed in the middle of "createPlaylistItems" leaves the playlist as it was: its
// count, its items and their order numbers agree, whatever statement the kill came before.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "fixture.h"
#include "services/api/v1/api.pb.h"
#include "services/api/v1/records.h"

namespace pellar::library {
namespace {

// Forwards to a driver and ends the process, as a kill does (nothing rolled back or closed),
// when the `kill_at`-th write is about to run; ends it with code 1 once the outermost
// transaction has committed.
class KillingDriver : public driver::Driver {
 public:
  KillingDriver(driver::Driver& real, int kill_at, int* writes, int depth = 0)
      : real_(real), kill_at_(kill_at), writes_(writes), depth_(depth) {}

  Status BatchCreate(std::span<driver::Record* const> records, int n) override {
    return Write(), real_.BatchCreate(records, n);
  }
  Status BatchUpsert(std::span<const driver::Record* const> records, int n,
                     const ColumnNames& omit) override {
    return Write(), real_.BatchUpsert(records, n, omit);
  }
  Status Close() override { return real_.Close(); }
  Result<int64_t> Count(const driver::Record& r, const driver::Querier* q) override {
    return real_.Count(r, q);
  }
  Status Create(driver::Record& r) override { return Write(), real_.Create(r); }
  Status CreateTable(const driver::Record& r) override { return real_.CreateTable(r); }
  std::unique_ptr<driver::Cursor> Cursor(const driver::Record& r,
                                         const driver::Querier* q) override {
    return real_.Cursor(r, q);
  }
  Status Delete(const driver::Record& r, const driver::Querier* q) override {
    return Write(), real_.Delete(r, q);
  }
  Status DeleteAll(const driver::Record& r) override { return Write(), real_.DeleteAll(r); }
  Status DropTables(std::span<const driver::Record* const> records) override {
    return Write(), real_.DropTables(records);
  }
  Status Find(driver::RecordList& d, const driver::Querier* q) override { return real_.Find(d, q); }
  Status FindOne(driver::Record& d, const driver::Querier* q) override {
    return real_.FindOne(d, q);
  }
  Status Get(driver::Record& r) override { return real_.Get(r); }
  bool IsNotFoundErr(const pellar::Error& e) const override { return real_.IsNotFoundErr(e); }
  pellar::Error NewErrNotFound() const override { return real_.NewErrNotFound(); }
  Status Raw(std::string_view sql, driver::RecordList& d,
             const std::vector<driver::Value>& args) override {
    return Write(), real_.Raw(sql, d, args);
  }
  Status Save(driver::Record& r) override { return Write(), real_.Save(r); }
  Status Transaction(const TransactionFunc& fn) override {
    Status status = real_.Transaction([&](driver::Driver& tx) {
      KillingDriver inner(tx, kill_at_, writes_, depth_ + 1);
      return fn(inner);
    });
    if (status && depth_ == 0) _exit(1);
    return status;
  }
  Status Updates(const driver::Record& r, const driver::Querier* q,
                 const std::map<std::string, driver::Value>& values) override {
    return Write(), real_.Updates(r, q, values);
  }
  Status Upsert(const driver::Record& r, const ColumnNames& omit) override {
    return Write(), real_.Upsert(r, omit);
  }

 private:
  void Write() {
    if (++*writes_ == kill_at_) _exit(0);
  }

  driver::Driver& real_;
  const int kill_at_;
  int* writes_;
  const int depth_;
};

class PlaylistKillTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    CreateTables(*driver_);
    *playlist_.mutable_id() = NewId();
    playlist_.set_name("P");
    playlist_.set_trackscount(3);
    ASSERT_TRUE(driver_->Create(playlist_));
    for (uint32_t i = 0; i < 3; ++i) {
      api::PlaylistItem item;
      *item.mutable_id() = NewId();
      *item.mutable_playlistid() = playlist_.id();
      item.set_itemurl("old-" + std::to_string(i));
      item.set_ordernum(i);
      ASSERT_TRUE(driver_->Create(item));
    }
  }

  // Runs createPlaylistItems of two addresses at position 1 in a child process killed before
  // its `kill_at`-th write; true when it ran to its commit instead.
  bool RunKilledAt(int kill_at) {
    ::pid_t child = ::fork();
    if (child == 0) {
      auto opened = driver::sqldriver::SqlDriver::Open({dir_ / "library"});
      if (!opened) _exit(3);
      int writes = 0;
      KillingDriver killing(**opened, kill_at, &writes);
      Library library(killing, /*up_sync_needed=*/true);
      api::Playlist target;
      *target.mutable_id() = playlist_.id();
      std::vector<api::PlaylistItem> items(2);
      items[0].set_itemurl("new-a");
      items[1].set_itemurl("new-b");
      (void)library.CreatePlaylistItems(target, items, 1);
      _exit(2);  // returned without committing
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1) << WEXITSTATUS(status);
    return WEXITSTATUS(status) == 1;
  }

  api::Playlist playlist_;
};

TEST_F(PlaylistKillTest, AKillLeavesThePlaylistAsItWasOrWholeAfterTheCommit) {
  bool committed = false;
  int kill_at = 1;
  for (; !committed && kill_at < 100; ++kill_at) {
    SCOPED_TRACE("killed before write " + std::to_string(kill_at));
    committed = RunKilledAt(kill_at);
    std::vector<api::PlaylistItem> items;
    driver::Query query;
    query.order = {"orderNum"};
    ASSERT_TRUE(driver_->Find(items, &query));
    std::vector<std::string> urls;
    std::set<uint32_t> order_nums;
    for (const auto& item : items) {
      urls.push_back(item.itemurl());
      order_nums.insert(item.ordernum());
    }
    api::Playlist stored;
    *stored.mutable_id() = playlist_.id();
    ASSERT_TRUE(driver_->Get(stored));
    EXPECT_EQ(stored.trackscount(), items.size());
    EXPECT_EQ(order_nums.size(), items.size());
    EXPECT_EQ(*order_nums.rbegin(), items.size() - 1);
    if (committed) {
      EXPECT_EQ(urls, (std::vector<std::string>{"old-0", "new-a", "new-b", "old-1", "old-2"}));
      EXPECT_FALSE(All<UpSyncItem>().empty());
    } else {
      EXPECT_EQ(urls, (std::vector<std::string>{"old-0", "old-1", "old-2"}));
      EXPECT_TRUE(All<UpSyncItem>().empty());
    }
  }
  EXPECT_TRUE(committed);
  EXPECT_GT(kill_at, 4);  // the kill came in the middle several times
}

}  // namespace
}  // namespace pellar::library
