/*
 * Lists each push as one constant table: its "type.name", the data it carries, and when it is
 * sent. IsListedPush checks a name against that table. Entries are grouped by type: account, info,
 * library, player, update and upload. The entries are text only, so nothing here sends a push or
 * checks the data one carries against its description.
 */
#pragma once
// Every push Pellar sends to the interface, in one list: its name, its data and when it comes.
// COMMANDS.md gives this list (written by `make commands`); a push sent under a name not in it
// is logged as an error, and fails the test that records it (tests/testing/recording_pusher.h).

#include <algorithm>
#include <iterator>
#include <string_view>

namespace pellar::interfaces {

// All three fields view string literals, which last for the whole program, so the table can be
// constexpr and its views never dangle.
struct PushInfo {
  // IsListedPush compares this whole and exactly, so both the type and the name must match, case
  // included.
  std::string_view cmd;   // "type.name", as the interface receives it
  // Text for people, like `when`: nothing in this code parses it or compares it with a push's
  // actual data.
  std::string_view data;  // "none": the push has no "data"
  // Free text naming the command or event that leads to the push; entries whose text says "never"
  // still keep their names in the list.
  std::string_view when;
};

// inline constexpr gives one table, built at compile time, shared by every translation unit that
// includes this header. A new push needs its entry here before IsListedPush accepts its name.
inline constexpr PushInfo kPushes[] = {
    {"account.loginStart", "the account service's sign-in address (text)",
     "after `account.login` without a kept sign-in: the interface posts the user's {email, "
     "password} there"},
    {"account.loggedIn", "{email, firstName, lastName}",
     "after `account.login` with a kept sign-in, and when a sign-in completes"},
    {"account.loggedOut", "none", "after `account.logout` or when the sign-in is no longer valid"},
    {"info.error", "the error (text)",
     "when sign-in cannot start (no OAuth client set) or the library sync cannot be made"},
    {"library.artistsSyncStarted", "the number of changed artists the cloud has",
     "when the library sync starts pulling artists"},
    {"library.albumsSyncStarted", "the number of changed albums", "the same for albums"},
    {"library.tracksSyncStarted", "the number of changed tracks", "the same for tracks"},
    {"library.playlistsSyncStarted", "the number of changed playlists", "the same for playlists"},
    {"library.playlistsItemsSyncStarted", "the number of changed playlist items",
     "the same for playlist items"},
    {"library.tracksSyncLoaded", "the number of tracks stored so far in this pull",
     "after each page of tracks pulled"},
    {"library.playlistsItemsSyncLoaded", "the number of playlist items stored so far",
     "after each page of playlist items pulled"},
    {"library.artistsSyncResult",
     "{Count, After}: the records stored, and the Unix milliseconds "
     "the pull asked for changes after",
     "when the artists are pulled"},
    {"library.albumsSyncResult", "{Count, After}", "when the albums are pulled"},
    {"library.tracksSyncResult", "{Count, After}", "when the tracks are pulled"},
    {"library.playlistsSyncResult", "{Count, After}", "when the playlists are pulled"},
    {"library.playlistsItemsSyncResult", "{Count, After}", "when the playlist items are pulled"},
    {"library.syncDone", "none", "when a pull of the whole library has ended"},
    {"library.updateLibraryItem",
     "{Type: 1 artist, 2 album, 3 track, 4 playlist, 5 playlist item; Document: the record, null "
     "when it was deleted; OldId: the identifier it had here before the cloud gave it one, or "
     "null}",
     "when a record changes from the cloud, is created there, or its offline copy comes or goes"},
    {"library.signOutWaiting", "{Pending: the changes not sent yet, Timeout: seconds}",
     "at a sign-out with changes not sent yet: they are sent for at most Timeout seconds"},
    {"library.signOutDone", "{Kept: the changes not sent, kept for the next sign-in}",
     "after a sign-out that had changes not sent, once the library is emptied"},
    {"library.fileAddedToDownload", "the track's or playlist item's identifier (text)",
     "when its offline copy is queued"},
    {"library.fileDownloadStarted", "the identifier", "when its download starts"},
    {"library.fileDownloaded", "the identifier", "when its offline copy is complete"},
    {"library.fileDownloadError", "the identifier", "when it cannot be queued or downloaded"},
    {"library.fileDeleteError", "the identifier", "when its offline copy cannot be removed"},
    {"player.trackLoading", "none", "after `player.play`, before the source is opened"},
    {"player.trackPlaying", "none, or the engine's event data (a number)",
     "when a track starts or resumes, and when a stalled stream goes on"},
    {"player.trackPaused", "none, or the engine's event data",
     "after `player.pause`, and when the output device fails"},
    {"player.trackStopped", "none", "after `player.stop`, and when a track cannot be played"},
    {"player.trackStall", "the engine's event data (0)", "when a stream stalls, waiting for data"},
    {"player.deviceFailed", "the engine's event data", "when the output device fails"},
    {"player.deviceListChanged", "the engine's event data",
     "never on this platform, whose audio library raises no device events: `player.deviceList` "
     "tells the outputs when asked"},
    {"player.jackIsConnected", "the engine's event data",
     "never on this platform, for the same reason"},
    {"player.resume", "none", "after `player.playPause` with nothing to resume"},
    {"player.next", "none", "after `player.next`: the interface steps its queue"},
    {"player.prev", "none", "after `player.prev`: the interface steps its queue back"},
    {"update.status",
     "the status's name: `idle`, `checking`, `downloading`, `downloaded` or `error`",
     "whenever the update status changes (`update.status` answers it as a number)"},
    {"upload.updateItem",
     "{Document: the upload queue entry: its id, file path and size, artist, album, track, status, "
     "error ...}",
     "when an entry of the upload queue changes, and for each entry after `upload.loadData`"},
};

// Whether `cmd` ("type.name") is a push of the list.
inline bool IsListedPush(std::string_view cmd) {
  // A linear scan over the entries that stops at the first match: "player.next" is listed, while
  // "player.Next" or "next" alone are not.
  return std::any_of(std::begin(kPushes), std::end(kPushes),
                     [&](const PushInfo& push) { return push.cmd == cmd; });
}

}  // namespace pellar::interfaces
