// A process killed in the middle of "createPlaylistItems" leaves the playlist as it was: its
// count, its items and their order numbers agree, whatever statement the kill came before.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "fixture.h"
#include "killing_driver.h"
#include "services/api/v1/api.pb.h"
#include "services/api/v1/records.h"

namespace pellar::library {
namespace {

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
      int writes = 0, commits = 0;
      KillingDriver killing(**opened, {.write = kill_at}, &writes, &commits);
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
