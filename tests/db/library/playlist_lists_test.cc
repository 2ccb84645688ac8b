/*
 * Checks the paging, ordering and filtering of the "playlists" and "playlistItems" replies.
 * Playlists are written straight through the driver and items through "createPlaylistItems". Each
 * case then reads back the names or addresses in the order returned, along with the reported
 * total.
 */
#include <gtest/gtest.h>

#include "playlist_fixture.h"

namespace pellar::library {
namespace {

using Names = std::vector<std::string>;

class PlaylistListsTest : public PlaylistWsTest {
 protected:
  // Writes the playlist straight to the table, with its normalized name equal to its name, so that
  // a case can choose the add date. The default order sorts by that date, newest first.
  void AddPlaylist(const std::string& name, uint64_t date_added, bool deleted = false) {
    api::Playlist playlist;
    *playlist.mutable_id() = NewId();
    playlist.set_name(name);
    playlist.set_normalizedname(name);
    playlist.set_dateadded(date_added);
    playlist.mutable_isdeleted()->set_v(deleted);
    ASSERT_TRUE(driver_->Create(playlist));
  }
  static Names NamesOf(const Json& answer, const char* key = "name") {
    Names names;
    for (const Json& item : answer["items"]) names.push_back(item[key]);
    return names;
  }
};

TEST_F(PlaylistListsTest, PlaylistsPageAndOrder) {
  AddPlaylist("b", 300);
  AddPlaylist("d", 100);
  AddPlaylist("a", 200);
  AddPlaylist("c", 400);
  AddPlaylist("gone", 500, true);
  struct Case {
    Json params;
    Names expected;
  };
  // With limit 0 the order given is dropped, so dates 400, 300, 200, 100 give c, b, a, d. A limit
  // of -1 still applies the order and the offset: by date the list is d, a, b, c, and offset 1
  // leaves a, b, c. The total stays 4 in every case, because the deleted playlist is left out and
  // paging does not affect it.
  const std::vector<Case> cases = {
      {{{"limit", 0}, {"order", {"name"}}}, {"c", "b", "a", "d"}},  // default order wins
      {Json::object(), {"c", "b", "a", "d"}},
      {{{"limit", 2}, {"order", "name"}}, {"a", "b"}},
      {{{"limit", 2}}, {"c", "b"}},
      {{{"limit", 2}, {"offset", 1}, {"order", {"-name"}}}, {"c", "b"}},
      {{{"limit", -1}, {"offset", 1}, {"order", {"dateAdded"}}}, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    const Json answer = Ok("playlists", c.params);
    EXPECT_EQ(answer["total"], 4);
    EXPECT_EQ(NamesOf(answer), c.expected);
  }
  // The key is refused with an error rather than run, and the table still holds all five rows.
  EXPECT_EQ(Err("playlists", {{"limit", 5}, {"order", {"name; drop table playlists"}}}),
            "could not get playlists: invalid order key \"name; drop table playlists\"");
  EXPECT_EQ(All<api::Playlist>().size(), 5u);
}

TEST_F(PlaylistListsTest, PlaylistItemsFilterPageAndOrder) {
  const api::Track track = [&] {
    api::Track t;
    *t.mutable_id() = NewId();
    t.set_name("Blue in Green");
    t.set_normalizedname("blue in green");
    t.set_albumname("Kind of Blue");
    t.set_artistname("Miles Davis");
    EXPECT_TRUE(driver_->Create(t));
    return t;
  }();
  const std::string playlist = PlaylistOf("P", {"e", "d", "c", "b", "a"});
  Ok("createPlaylistItems", {{"playlist", {{"id", playlist}}},
                             {"items", {{{"relatedTrackId", objectid::Hex(track.id())}}}},
                             {"position", 2}});
  PlaylistOf("Other", {"x"});
  struct Case {
    Json params;
    Names expected;
  };
  // The playlist holds e, d, the track's item (empty address), c, b, a at numbers 0 to 5. With
  // limit 0 they come in that order whatever the key. An ascending address sort puts the empty
  // address first. The filter finds the track's artist and album words only in their stored order,
  // so "blue kind" finds nothing.
  const std::vector<Case> cases = {
      {{{"limit", 0}, {"order", {"-itemUrl"}}}, {"e", "d", "", "c", "b", "a"}},
      {{{"limit", 3}, {"order", "itemUrl"}}, {"", "a", "b"}},
      {{{"limit", 2}, {"offset", 1}}, {"d", ""}},
      {{{"filter", "miles"}}, {""}},
      {{{"filter", "kind blue"}}, {""}},
      {{{"filter", "blue kind"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    Json params = c.params;
    params["playlistId"] = playlist;
    const Json answer = Ok("playlistItems", params);
    EXPECT_EQ(answer["total"], 6);  // the filter does not narrow it
    EXPECT_EQ(NamesOf(answer, "itemUrl"), c.expected);
  }
  EXPECT_EQ(Err("playlistItems", {{"playlistId", playlist}, {"limit", 1}, {"order", {"-nope"}}}),
            "could not get playlist items: invalid order key \"-nope\"");
}

}  // namespace
}  // namespace pellar::library
