/*
 * Checks the command list that Commands builds over a Library on the fixture's driver, passing
 * nullptr as its second argument. The list must hold only library commands with IDs of the form
 * "library.<name>", each name once, ordered as kOrder orders them. It must also include every
 * playlist command, clear, stats and fileTree. The commands before "playlists" in kOrder are not
 * required, but any that are present must be in their kOrder place.
 */
#include "db/library/commands/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "fixture.h"

namespace pellar::library {
namespace {

using CommandsTest = LibraryTest;

// Every library command, in the order the registry receives them.
const std::vector<std::string> kOrder = {"artists",
                                         "updateArtist",
                                         "mergeArtists",
                                         "deleteArtist",
                                         "moveAlbumsToArtist",
                                         "albums",
                                         "album",
                                         "updateAlbum",
                                         "moveAlbum",
                                         "mergeAlbums",
                                         "deleteAlbum",
                                         "tracks",
                                         "updateTrack",
                                         "deleteTracks",
                                         "moveTracks",
                                         "playlists",
                                         "createPlaylist",
                                         "updatePlaylist",
                                         "deletePlaylist",
                                         "playlistItems",
                                         "playlistItemsCount",
                                         "createPlaylistItems",
                                         "updatePlaylistItem",
                                         "movePlaylistItems",
                                         "deletePlaylistItems",
                                         "reorderPlaylistItems",
                                         "clear",
                                         "stats",
                                         "fileTree"};

TEST_F(CommandsTest, RegistersTheLibraryCommandsInOrder) {
  std::vector<std::string> names;
  // Names are collected in the order the list yields them, which the equality check below compares
  // against kOrder.
  for (const auto& command : Commands(Library(*driver_), nullptr)) {
    EXPECT_EQ(command->Type(), "library");
    // ASSERT stops the test at the first command whose ID is not "library." plus its name, so
    // later checks never see a mismatched command.
    ASSERT_EQ(command->ID(), "library." + command->Name());
    names.push_back(command->Name());
  }
  // Each name once, each a library command, in its place.
  const std::set<std::string> registered(names.begin(), names.end());
  // A set built from the names is smaller than the list exactly when some name appears twice.
  EXPECT_EQ(registered.size(), names.size());
  std::vector<std::string> expected;
  // Filtering kOrder down to the registered names gives the order they must appear in. For
  // example, with only "albums" and "artists" registered, expected is {"artists", "albums"}. Any
  // name missing from kOrder makes names longer than expected, so the check below also fails on
  // unknown commands.
  std::copy_if(kOrder.begin(), kOrder.end(), std::back_inserter(expected),
               [&](const std::string& name) { return registered.contains(name); });
  EXPECT_EQ(names, expected);
  // The ordering check alone would pass for an empty or partial list, so these names must be
  // present as well.
  for (const char* name :
       {"playlists", "createPlaylist", "updatePlaylist", "deletePlaylist", "playlistItems",
        "playlistItemsCount", "createPlaylistItems", "updatePlaylistItem", "movePlaylistItems",
        "deletePlaylistItems", "reorderPlaylistItems", "clear", "stats", "fileTree"}) {
    EXPECT_TRUE(registered.contains(name)) << name;
  }
}

}  // namespace
}  // namespace pellar::library
