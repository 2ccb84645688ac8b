/*
 * Checks how "reorderPlaylistItems" and "movePlaylistItems" renumber playlist items over the
 * WebSocket commands of PlaylistWsTest. Each case builds its own playlists and reads back the live
 * order as address@orderNum. It then compares the up-sync rows queued since the case began. Rows
 * "5/2" are item updates and "4/2" are playlist updates, so the tests also check that only items
 * whose number changed are queued.
 */
#include <gtest/gtest.h>

#include "playlist_fixture.h"

namespace pellar::library {
namespace {

using Seq = std::vector<std::string>;

class PlaylistOrderTest : public PlaylistWsTest {};

TEST_F(PlaylistOrderTest, ReorderPutsTheChosenItemsAtTheirPlace) {
  struct Case {
    std::string name;
    std::vector<std::string> moved;  // item addresses
    int64_t order_num;
    Seq expected;
    size_t renumbered;  // update rows queued
  };
  // Moved items keep their order within the playlist, not the order of the ids: d, b at 0 gives
  // b@0, d@1. The count is of items whose number changed. There b goes 1→0, d 3→1, a 0→2 and c
  // 2→3, while e keeps 4, giving 4 rows. A position past the end puts items last and a negative
  // one puts them first; b at 99 leaves a at 0, so 4 rows.
  const std::vector<Case> cases = {
      {"two to first, own order kept", {"d", "b"}, 0, {"b@0", "d@1", "a@2", "c@3", "e@4"}, 4},
      {"first stays first", {"a"}, 0, {"a@0", "b@1", "c@2", "d@3", "e@4"}, 0},
      {"first to last", {"a"}, 4, {"b@0", "c@1", "d@2", "e@3", "a@4"}, 5},
      {"last stays last", {"e"}, 4, {"a@0", "b@1", "c@2", "d@3", "e@4"}, 0},
      {"beyond the end", {"b"}, 99, {"a@0", "c@1", "d@2", "e@3", "b@4"}, 4},
      {"negative is first", {"c"}, -5, {"c@0", "a@1", "b@2", "d@3", "e@4"}, 3},
      {"middle", {"a", "e"}, 2, {"b@0", "c@1", "a@2", "e@3", "d@4"}, 5},
      {"no ids changes nothing", {}, 3, {"a@0", "b@1", "c@2", "d@3", "e@4"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case makes a playlist under its own name, so no case sees another's items or rows.
    const std::string playlist = PlaylistOf(c.name, {"a", "b", "c", "d", "e"});
    ASSERT_EQ(Order(playlist), (Seq{"a@0", "b@1", "c@2", "d@3", "e@4"}));
    Json ids = Json::array();
    for (const std::string& url : c.moved) ids.push_back(ItemId(playlist, url));
    const size_t before = QueuedCount();
    const Json reply = Ask("reorderPlaylistItems",
                           {{"playlistId", playlist}, {"ids", ids}, {"orderNum", c.order_num}});
    // A successful reorder answers with only the uuid and command, carrying no data.
    EXPECT_EQ(reply, (Json{{"uuid", "u"}, {"cmd", "library.reorderPlaylistItems"}}));
    EXPECT_EQ(Order(playlist), c.expected);
    const std::vector<std::string> rows = QueuedSince(before);
    EXPECT_EQ(rows.size(), c.renumbered);
    for (const std::string& row : rows) EXPECT_EQ(row.substr(0, 4), "5/2/");
  }
}

TEST_F(PlaylistOrderTest, ReorderClosesGapsAndLeavesForeignAndDeletedItems) {
  const std::string playlist = PlaylistOf("P", {"a", "b", "c", "d", "e"});
  const std::string other = PlaylistOf("Q", {"x", "y"});
  Ok("deletePlaylistItems", {{"playlistId", playlist}, {"ids", {ItemId(playlist, "c")}}});
  // Deleting leaves the gap at 2; only the reorder below closes it.
  EXPECT_EQ(Order(playlist), (Seq{"a@0", "b@1", "d@3", "e@4"}));
  // A deleted item and another playlist's item are passed over; the gap closes.
  const size_t before = QueuedCount();
  Ok("reorderPlaylistItems", {{"playlistId", playlist},
                              {"ids", {ItemId(playlist, "c"), ItemId(other, "y")}},
                              {"orderNum", 0}});
  EXPECT_EQ(Order(playlist), (Seq{"a@0", "b@1", "d@2", "e@3"}));
  EXPECT_EQ(QueuedSince(before), (std::vector<std::string>{"5/2/" + ItemId(playlist, "d"),
                                                           "5/2/" + ItemId(playlist, "e")}));
  EXPECT_EQ(Order(other), (Seq{"x@0", "y@1"}));
}

TEST_F(PlaylistOrderTest, ReorderOfAMissingPlaylistIsRefused) {
  const std::string missing = objectid::Hex(NewId());
  // Nothing is queued for a missing playlist. The count is zero because this test made no
  // playlist.
  EXPECT_EQ(Err("reorderPlaylistItems", {{"playlistId", missing}, {"orderNum", 0}}),
            "could not reorder playlistItems for non existed playlist (" + missing + ")");
  EXPECT_EQ(QueuedCount(), 0u);
}

TEST_F(PlaylistOrderTest, MoveBetweenPlaylists) {
  struct Case {
    std::string name;
    std::vector<std::string> moved;
    int64_t position;
    Seq target;
    Seq source;
  };
  // The target takes the moved items at the position, clamped to its ends as a reorder is. The
  // source closes its gap: moving a2 and a3 leaves a1@0, a4@1.
  const std::vector<Case> cases = {
      {"two to place 1",
       {"a2", "a3"},
       1,
       {"b1@0", "a2@1", "a3@2", "b2@3", "b3@4"},
       {"a1@0", "a4@1"}},
      {"first", {"a4"}, 0, {"a4@0", "b1@1", "b2@2", "b3@3"}, {"a1@0", "a2@1", "a3@2"}},
      {"last", {"a1"}, 3, {"b1@0", "b2@1", "b3@2", "a1@3"}, {"a2@0", "a3@1", "a4@2"}},
      {"beyond the end",
       {"a1", "a4"},
       50,
       {"b1@0", "b2@1", "b3@2", "a1@3", "a4@4"},
       {"a2@0", "a3@1"}},
      {"negative is first", {"a3"}, -1, {"a3@0", "b1@1", "b2@2", "b3@3"}, {"a1@0", "a2@1", "a4@2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from = PlaylistOf("A " + c.name, {"a1", "a2", "a3", "a4"});
    const std::string to = PlaylistOf("B " + c.name, {"b1", "b2", "b3"});
    Json ids = Json::array();
    std::vector<std::string> expected_rows;
    for (const std::string& url : c.moved) {
      ids.push_back(ItemId(from, url));
      expected_rows.push_back("5/2/" + ItemId(from, url));
    }
    // Besides one update row per moved item, each playlist gets exactly one update row. Renumbered
    // items may add rows of their own, so only these expected rows are counted.
    expected_rows.push_back("4/2/" + from);
    expected_rows.push_back("4/2/" + to);
    const size_t before = QueuedCount();
    EXPECT_EQ(Ok("movePlaylistItems",
                 {{"ids", ids}, {"from", from}, {"to", to}, {"position", c.position}}),
              Json());
    EXPECT_EQ(Order(to), c.target);
    EXPECT_EQ(Order(from), c.source);
    EXPECT_EQ(StoredPlaylist(to).trackscount(), c.target.size());
    EXPECT_EQ(StoredPlaylist(from).trackscount(), c.source.size());
    // Renumbered items are queued too; a moved item renumbered as well leaves one row.
    std::vector<std::string> rows = QueuedSince(before);
    for (const std::string& row : expected_rows) {
      EXPECT_EQ(std::count(rows.begin(), rows.end(), row), 1) << row;
    }
    for (const std::string& row : rows) {
      EXPECT_TRUE(row.starts_with("5/2/") || row.starts_with("4/2/")) << row;
    }
  }
}

TEST_F(PlaylistOrderTest, MoveWithoutIdsTakesEveryItemOfTheSource) {
  const std::string from = PlaylistOf("A", {"a1", "a2", "a3"});
  const std::string to = PlaylistOf("B", {"b1"});
  Ok("deletePlaylistItems", {{"playlistId", from}, {"ids", {ItemId(from, "a2")}}});
  const size_t before = QueuedCount();
  Ok("movePlaylistItems", {{"from", from}, {"to", to}, {"position", 0}});
  // Every item moves, the deleted one too; the target is numbered by the present numbers
  // (a1 and b1 shared 0, so either may come first).
  EXPECT_EQ(Items(from, false).size(), 0u);
  EXPECT_EQ(Items(to, false).size(), 4u);
  const Seq order = Order(to);
  EXPECT_TRUE(order == (Seq{"a1@0", "b1@1", "a3@2"}) || order == (Seq{"b1@0", "a1@1", "a3@2"}))
      << ::testing::PrintToString(order);
  // Counts take only live items: the deleted a2 now sits in the target but is not counted.
  EXPECT_EQ(StoredPlaylist(to).trackscount(), 3u);
  EXPECT_EQ(StoredPlaylist(from).trackscount(), 0u);
  std::vector<std::string> rows = QueuedSince(before);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "4/2/" + from), 1);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "4/2/" + to), 1);
}

TEST_F(PlaylistOrderTest, MoveIntoAMissingPlaylistIsRefused) {
  const std::string from = PlaylistOf("A", {"a1", "a2"});
  const std::string missing = objectid::Hex(NewId());
  const size_t before = QueuedCount();
  // No position is given. The refusal leaves the source's order and the queue as they were.
  EXPECT_EQ(Err("movePlaylistItems", {{"from", from}, {"to", missing}}),
            "could not move playlistItems to non existed playlist (" + missing + ")");
  EXPECT_EQ(Order(from), (Seq{"a1@0", "a2@1"}));
  EXPECT_EQ(QueuedCount(), before);
}

}  // namespace
}  // namespace pellar::library
