/*
 * Implements the playlist commands: paged listings of playlists and of a playlist's items;
 * creating, renaming and deleting playlists; and creating, editing, moving, deleting and
 * reordering items. Handlers decode their parameter records, read through the library instance and
 * write through an up-syncing library so each change is queued for the cloud. Before a move or a
 * reorder, Exists checks that the target playlist has a row, telling a missing playlist apart from
 * a failed read.
 */
#include "db/library/commands/commands.h"

#include <fmt/format.h>

#include "db/library/artwork_edit.h"
#include "db/library/listing.h"
#include "lib/log/log.h"
#include "lib/utils/clock.h"
#include "services/api/v1/json.h"
#include "services/api/v1/library_item.h"

namespace pellar::library {

namespace {

// Playlists default to newest first; items default to ascending orderNum.
const std::vector<std::string> kPlaylistsOrder = {"-dateAdded"};
const std::vector<std::string> kPlaylistItemsOrder = {"orderNum"};

struct PlaylistItemsParams : ListParams {
  objectid::ObjectId playlistId;
};
PELLAR_FIELDS(PlaylistItemsParams, playlistId, offset, limit, order, filter);

struct CreatePlaylistParams {
  std::string name;
};
PELLAR_FIELDS(CreatePlaylistParams, name);

struct UpdatePlaylistParams {
  objectid::ObjectId id;
  std::string name;
  std::optional<std::string> artwork;  // absent: untouched; "": cleared
};
PELLAR_FIELDS(UpdatePlaylistParams, id, name, artwork);

struct DeletePlaylistParams {
  objectid::ObjectId id;
};
PELLAR_FIELDS(DeletePlaylistParams, id);

struct PlaylistItemsCountParams {
  // Left empty, the count covers every playlist's items instead of one.
  std::optional<objectid::ObjectId> playlistId;
};
PELLAR_FIELDS(PlaylistItemsCountParams, playlistId);

struct CreatePlaylistItemParams {
  std::string itemUrl;
  std::string relatedTrackId;
  std::string fileItemId;
};
PELLAR_FIELDS(CreatePlaylistItemParams, itemUrl, relatedTrackId, fileItemId);

struct CreatePlaylistItemsParams {
  api::Playlist playlist;  // {"id"} of a stored playlist, or {"name"} of a new one
  std::vector<CreatePlaylistItemParams> items;
  // The order number given to the first item; the rest follow one by one.
  uint32_t position = 0;
};
PELLAR_FIELDS(CreatePlaylistItemsParams, playlist, items, position);

struct UpdatePlaylistItemParams {
  objectid::ObjectId id;
  std::optional<std::string> artwork;
};
PELLAR_FIELDS(UpdatePlaylistItemParams, id, artwork);

struct DeletePlaylistItemsParams {
  objectid::ObjectId playlistId;
  std::vector<objectid::ObjectId> ids;
};
PELLAR_FIELDS(DeletePlaylistItemsParams, playlistId, ids);

struct ReorderPlaylistItemsParams {
  objectid::ObjectId playlistId;
  std::vector<objectid::ObjectId> ids;
  // Target place for the reordered ids; per the command's description, 0 is first and a value past
  // the end puts them last.
  int64_t orderNum = 0;
};
PELLAR_FIELDS(ReorderPlaylistItemsParams, playlistId, ids, orderNum);

struct MovePlaylistItemsParams {
  std::vector<objectid::ObjectId> ids;
  objectid::ObjectId from;
  objectid::ObjectId to;
  int64_t position = 0;
};
PELLAR_FIELDS(MovePlaylistItemsParams, ids, from, to, position);

// Whether the playlist has a row; another read error is returned.
Result<bool> Exists(const Library& library, const objectid::ObjectId& id) {
  auto found = library.Playlist(id);
  if (found) return true;
  // Only the driver's not-found error means absent; any other read error is passed back, so
  // callers do not report a missing playlist for a failed read.
  if (library.Driver().IsNotFoundErr(found.error())) return false;
  return std::unexpected(found.error());
}

Result<rpc::Data> ListPlaylists(const CommandServices& services, const ListParams& params,
                                const rpc::Cmd& request) {
  const Page page = PageOf(params, &kPlaylistsOrder);
  // Order keys are resolved against the playlist table alone.
  auto order = OrderTerms(page.order, {.table = api::Playlist::descriptor()});
  if (!order) return Wrap(order, "could not get playlists");
  auto turn = PageTurn(page, request);
  if (!turn) return Wrap(turn, "could not get playlists");
  // A failed count does not stop the listing: it is logged, the total reads 0 and the page is
  // still answered.
  auto total = services.library.PlaylistsCount();
  if (!total) log::Error("could not get total playlists count", {{"error", total.error()}});
  // Unlike the artist and album listings, no filter or where clause is passed, so the request's
  // filter words do not narrow this listing.
  auto playlists = services.library.Playlists(page.offset, page.limit, *order);
  if (!playlists) return Wrap(playlists, "could not get playlists");
  return ListAnswer(total.value_or(0), *playlists);
}

Result<rpc::Data> ListPlaylistItems(const CommandServices& services,
                                    const PlaylistItemsParams& params, const rpc::Cmd& request) {
  // Same paging as the playlist list, with the item table's columns as the only order keys and
  // ascending orderNum by default.
  const Page page = PageOf(params, &kPlaylistItemsOrder);
  auto order = OrderTerms(page.order, {.table = api::PlaylistItem::descriptor()});
  if (!order) return Wrap(order, "could not get playlist items");
  auto turn = PageTurn(page, request);
  if (!turn) return Wrap(turn, "could not get playlist items");
  // One call answers both the page and the playlist's total, so no separate count is read.
  auto found = services.library.PlaylistItems(params.playlistId, page.offset, page.limit, *order,
                                              params.filter);
  if (!found) return Wrap(found, "could not get playlist items");
  return ListAnswer(found->total, found->items);
}

Result<rpc::Data> CreatePlaylist(const CommandServices& services,
                                 const CreatePlaylistParams& params) {
  api::Playlist playlist;
  playlist.set_name(params.name);
  // The name is normalized and a fresh id assigned before the record is stored, and dateAdded
  // holds the current time in Unix milliseconds.
  api::Item(playlist).Normalize();
  api::Item(playlist).SetNewID();
  playlist.set_dateadded(static_cast<uint64_t>(utils::MillisecondsNow()));
  if (Status created = services.library.UpSyncing().CreatePlaylist(playlist); !created) {
    return std::unexpected(created.error());
  }
  return RecordAnswer(playlist);
}

Result<rpc::Data> UpdatePlaylist(const CommandServices& services,
                                 const UpdatePlaylistParams& params) {
  // Read through the plain library; only the save below goes through the up-syncing one, and only
  // when something changed.
  auto playlist = services.library.Playlist(params.id);
  if (!playlist) {
    return Wrap(playlist,
                fmt::format("could not find playlist with id: {}", objectid::Hex(params.id)));
  }
  bool changed = false;
  if (!params.name.empty() && params.name != playlist->name()) {
    playlist->set_name(params.name);
    changed = true;
  }
  // The && keeps EditArtwork from running when no artwork was sent; an empty string is a sent
  // value and does reach EditArtwork.
  if (params.artwork &&
      EditArtwork(*params.artwork, *playlist->mutable_artworkhash(), services.Artwork())) {
    changed = true;
  }
  if (changed) {
    if (Status saved = services.library.UpSyncing().UpdatePlaylist(*playlist); !saved) {
      return std::unexpected(saved.error());
    }
  }
  return RecordAnswer(*playlist);
}

Result<rpc::Data> DeletePlaylist(const CommandServices& services,
                                 const DeletePlaylistParams& params) {
  // Deleted through the up-syncing library, which answers the removed playlist so it can be echoed
  // back.
  auto playlist = services.library.UpSyncing().DeletePlaylist(params.id);
  if (!playlist) return std::unexpected(playlist.error());
  return RecordAnswer(*playlist);
}

Result<rpc::Data> CountPlaylistItems(const CommandServices& services,
                                     const PlaylistItemsCountParams& params) {
  auto count =
      services.library.PlaylistItemsCount(params.playlistId ? &*params.playlistId : nullptr);
  if (!count) return std::unexpected(count.error());
  return rpc::Data(*count);
}

Result<rpc::Data> CreatePlaylistItems(const CommandServices& services,
                                      const CreatePlaylistItemsParams& params) {
  api::Playlist playlist = params.playlist;
  std::vector<api::PlaylistItem> items(params.items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    items[i].set_itemurl(params.items[i].itemUrl);
    items[i].set_relatedtrackid(params.items[i].relatedTrackId);
    items[i].set_fileitemid(params.items[i].fileItemId);
    // Order numbers run on from the requested position: position 2 with three items gives 2, 3 and
    // 4.
    items[i].set_ordernum(params.position + static_cast<uint32_t>(i));
  }
  if (Status created =
          services.library.UpSyncing().CreatePlaylistItems(playlist, items, params.position);
      !created) {
    return std::unexpected(created.error());
  }
  // Each entry answered at the place asked for, also where the renumbering differs.
  std::vector<google::protobuf::Message*> answer;
  for (size_t i = 0; i < items.size(); ++i) {
    // The same numbers are written again after the save, so the answer reports position + i
    // whatever the library call left in each item.
    items[i].set_ordernum(params.position + static_cast<uint32_t>(i));
    answer.push_back(&items[i]);
  }
  return RecordsAnswer(answer);
}

// The item's fields "updatePlaylistItem" reads as sent, and its artwork path.
constexpr std::string_view kPlaylistItemSent[] = {"artistName", "albumName", "name", "artwork"};

Result<rpc::Data> UpdatePlaylistItem(const CommandServices& services,
                                     const UpdatePlaylistItemParams& params,
                                     const rpc::Cmd& request) {
  const Library library = services.library.UpSyncing();
  auto item = library.PlaylistItem(params.id);
  if (!item) return std::unexpected(item.error());
  nlohmann::json edits = nlohmann::json::object();
  bool has_artwork = false;
  // Collects only the keys present in the request: artwork just sets a flag, since its path
  // arrives decoded in params, while the other fields are copied raw for decoding onto the item.
  for (std::string_view key : kPlaylistItemSent) {
    const nlohmann::json* value = request.Param(key);
    if (!value) continue;
    if (key == "artwork") {
      has_artwork = true;
    } else {
      edits[std::string(key)] = *value;
    }
  }
  // When nothing was sent, the stored item is answered with no write.
  if (edits.empty() && !has_artwork) return RecordAnswer(*item);
  if (Status read = decode::Decode(edits, *item); !read) {
    return std::unexpected(read.error().wrap("could not update playlistItem fields"));
  }
  // The decoded optional decides the artwork edit; EditArtwork's result is not needed, since
  // reaching this point already means a save.
  if (params.artwork) {
    EditArtwork(*params.artwork, *item->mutable_artworkhash(), services.Artwork());
  }
  if (Status saved = library.UpdatePlaylistItem(*item); !saved) {
    return std::unexpected(saved.error());
  }
  return RecordAnswer(*item);
}

Status DeletePlaylistItems(const CommandServices& services,
                           const DeletePlaylistItemsParams& params) {
  return services.library.UpSyncing().DeletePlaylistItems(params.playlistId, params.ids);
}

Status ReorderPlaylistItems(const CommandServices& services,
                            const ReorderPlaylistItemsParams& params) {
  auto exists = Exists(services.library, params.playlistId);
  if (!exists) return std::unexpected(exists.error());
  // A read error and a missing playlist are told apart: the first is passed on as is, and the
  // second fails with the playlist's hex id.
  if (!*exists) {
    return Fail(fmt::format("could not reorder playlistItems for non existed playlist ({})",
                            objectid::Hex(params.playlistId)));
  }
  // The existence check uses the plain library; only the reorder itself is up-synced.
  return services.library.UpSyncing().ReorderPlaylistItems(params.playlistId, params.ids,
                                                           params.orderNum);
}

Status MovePlaylistItems(const CommandServices& services, const MovePlaylistItemsParams& params) {
  // Items moved into no playlist would be lost to the interface.
  auto exists = Exists(services.library, params.to);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) {
    return Fail(fmt::format("could not move playlistItems to non existed playlist ({})",
                            objectid::Hex(params.to)));
  }
  // Only `to` is checked; `from` and the item ids are left to the library call.
  return services.library.UpSyncing().MovePlaylistItems(params.from, params.to, params.position,
                                                        params.ids);
}

}  // namespace

rpc::CommandTable PlaylistCommands(const CommandServices& services) {
  // Each entry pairs a command name with its handler and a description; updatePlaylistItem also
  // passes the keys it reads from the request as sent.
  return rpc::Table(
      "library", services,
      {
          {"playlists", ListPlaylists,
           "the playlists, as a page: {total, items}; `offset` and `limit` (0: 100), `order` keys "
           "(`-` before one: descending)"},
          {"createPlaylist", CreatePlaylist, "makes the playlist `name`; answers it"},
          {"updatePlaylist", UpdatePlaylist,
           "renames the playlist `id` (`name` not empty) and sets its `artwork` (an image's path, "
           "uploaded; ``: none); answers the playlist"},
          {"deletePlaylist", DeletePlaylist,
           "deletes the playlist `id` and its items; answers the playlist"},
          {"playlistItems", ListPlaylistItems,
           "the items of the playlist `playlistId`, as a page: {total, items}; `offset` and "
           "`limit` (0: 100), `order` keys (`-` before one: descending), `filter` words"},
          {"playlistItemsCount", CountPlaylistItems,
           "the number of live items of the playlist `playlistId` (without it: of every playlist)"},
          {"createPlaylistItems", CreatePlaylistItems,
           "puts `items` (each a track's `relatedTrackId`, a cloud `fileItemId` or a stream's "
           "`itemUrl`) at `position` (0: first) of `playlist` (a kept one by `id`, a new one by "
           "`name`); answers the items made"},
          {"updatePlaylistItem", UpdatePlaylistItem,
           "changes the keys sent of the playlist item `id` (`artwork`: an image's path, uploaded; "
           "``: none); answers the item",
           kPlaylistItemSent},
          {"movePlaylistItems", MovePlaylistItems,
           "moves the items `ids` (none: every item) of the playlist `from` to `position` of the "
           "playlist `to`"},
          {"deletePlaylistItems", DeletePlaylistItems,
           "deletes the items `ids` of the playlist `playlistId` (none: every item)"},
          {"reorderPlaylistItems", ReorderPlaylistItems,
           "puts the items `ids` of the playlist `playlistId` at `orderNum` (0: first; past the "
           "end: last), in their present order, and numbers the items again from 0"},
      });
}

}  // namespace pellar::library
