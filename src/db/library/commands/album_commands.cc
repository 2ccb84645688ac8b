/*
 * Implements the album commands: listing, fetching, editing, moving, merging and deleting albums.
 * Reads go straight to the library, while each write first takes an up-syncing library so the
 * change is queued for the cloud. Listing builds a page from the request's offset, limit and
 * order. It resolves the order keys against the album table and the joined artist table, counts
 * the matching rows and then reads the page.
 */
#include "db/library/artwork_edit.h"
#include "db/library/commands/catalogue_params.h"
#include "db/library/commands/commands.h"
#include "db/library/listing.h"
#include "lib/log/log.h"

namespace pellar::library {

namespace {

using api::Album;
using driver::FieldOpGt;
using driver::Where;

struct AlbumsParams : ListParams {
  objectid::ObjectId artistId;
};
PELLAR_FIELDS(AlbumsParams, artistId, limit, offset, filter, order);

struct MoveAlbumParams {
  objectid::ObjectId artistId;
  objectid::ObjectId albumId;
};
PELLAR_FIELDS(MoveAlbumParams, artistId, albumId);

const std::vector<std::string> kAlbumDefaultOrder = {"-dateAdded"};
const OrderColumns& AlbumOrderColumns() {
  // Order keys name album columns, with "artist" mapped to the joined artists table's
  // normalizedName, so sorting by artist sorts by the artist's normalized name.
  static const OrderColumns columns{
      Album::descriptor(), {api::Artist::descriptor()}, {{"artist", "artists.normalizedName"}}};
  return columns;
}

Result<rpc::Data> ListAlbums(const CommandServices& services, const AlbumsParams& params,
                             const rpc::Cmd& request) {
  std::vector<driver::QueryWhere> where = {Where("tracksCount", FieldOpGt, 0)};

  // An id whose hex form is empty counts as not sent; with an artist given, every album of that
  // artist is answered unpaged and the total is simply the number returned.
  if (!objectid::Hex(params.artistId).empty()) {
    auto albums = services.library.ArtistAlbums(params.artistId, std::move(where), params.filter);
    if (!albums) return Wrap(albums, "could not get albums");
    return ListAnswer(static_cast<int64_t>(albums->size()), *albums);
  }
  const Page page = PageOf(params, &kAlbumDefaultOrder);
  auto order = OrderTerms(page.order, AlbumOrderColumns());
  if (!order) return Wrap(order, "could not get albums");
  auto turn = PageTurn(page, request);
  if (!turn) return Wrap(turn, "could not get albums");
  // The count reads `where` before it is moved into the page query on the next call, so this order
  // must stay.
  auto total = services.library.AlbumsCount(where, params.filter);
  if (!total) return Wrap(total, "could not get total albums count");
  auto albums = services.library.Albums(page.offset, page.limit, std::move(*order),
                                        std::move(where), params.filter);
  if (!albums) return Wrap(albums, "could not get albums");
  return ListAnswer(*total, *albums);
}

Result<rpc::Data> GetAlbum(const CommandServices& services, const IdParams& params) {
  auto album = services.library.Album(params.id);
  if (!album) return Fail(album.error());
  return RecordAnswer(*album);
}

// The album's fields "updateAlbum" reads as sent, and its artwork path.
constexpr std::string_view kAlbumEdits[] = {"name", "isCompilation", "releaseYear"};
constexpr std::string_view kAlbumSent[] = {"name", "isCompilation", "releaseYear", "artwork"};

Result<rpc::Data> UpdateAlbum(const CommandServices& services, const IdParams& params,
                              const rpc::Cmd& request) {
  const Library library = services.library.UpSyncing();
  auto album = library.Album(params.id);
  if (!album) return Fail(album.error());
  nlohmann::json edits = request.FilterParams(kAlbumEdits);
  const nlohmann::json* artwork = request.Param("artwork");
  // A JSON null for artwork is treated as if the key were absent, so it neither edits nor forces a
  // save.
  if (artwork && artwork->is_null()) artwork = nullptr;  // null: not given
  // When nothing editable was sent, the stored album is answered without a write or an up-sync
  // entry.
  if (edits.empty() && !artwork) return RecordAnswer(*album);
  if (Status decoded = decode::Decode(edits, *album); !decoded) return Fail(decoded.error());
  if (artwork) {
    std::string path;
    if (Status decoded = decode::Decode(*artwork, path); !decoded) return Fail(decoded.error());
    // The result of EditArtwork is not needed here, since any sent key already leads to a save.
    EditArtwork(path, *album->mutable_artworkhash(), services.Artwork());
  }
  if (Status saved = library.UpdateAlbum(*album); !saved) return Fail(saved.error());
  return RecordAnswer(*album);
}

Status MoveAlbum(const CommandServices& services, const MoveAlbumParams& params,
                 const rpc::Cmd& request) {
  // Renders the raw sent value for the error message, or "null" when the key is missing, so the
  // caller sees what could not be read as an id.
  const auto given = [&](std::string_view key) {
    const nlohmann::json* value = request.Param(key);
    return value ? value->dump() : std::string("null");
  };
  if (objectid::Hex(params.artistId).empty()) {
    return Fail("invalid artistId param: " + given("artistId"), ErrorCode::kInvalidArgument);
  }
  if (objectid::Hex(params.albumId).empty()) {
    return Fail("invalid albumId param: " + given("albumId"), ErrorCode::kInvalidArgument);
  }
  return services.library.UpSyncing().MoveAlbum(params.albumId, params.artistId);
}

Status MergeAlbums(const CommandServices& services, const MergeParams& params) {
  const Library library = services.library.UpSyncing();
  // Each source is merged on its own; a failure is logged and the loop goes on, and the command
  // reports success whatever the individual results.
  for (const objectid::ObjectId& src : params.src) {
    if (Status merged = library.MergeAlbums(src, params.dst); !merged) {
      log::Error("could not merge albums",
                 {{"src", objectid::Hex(src)}, {"error", merged.error()}});
    }
  }
  return {};
}

Result<rpc::Data> DeleteAlbum(const CommandServices& services, const IdParams& params) {
  auto album = services.library.UpSyncing().DeleteAlbum(params.id);
  if (!album) return Fail(album.error());
  return RecordAnswer(*album);
}

}  // namespace

rpc::CommandTable AlbumCommands(const CommandServices& services) {
  return rpc::Table(
      "library", services,
      {{"albums", ListAlbums,
        "the albums with tracks, as a page: {total, items}; `offset` and `limit` (0: 100), `order` "
        "keys (`-` before one: descending), `filter` words; with `artistId` every album of that "
        "artist"},
       {"album", GetAlbum, "the album `id`"},
       {"updateAlbum", UpdateAlbum,
        "changes the keys sent of the album `id` (`artwork`: an image's path, uploaded; ``: none) "
        "and queues the change for the cloud; answers the album",
        kAlbumSent},
       {"moveAlbum", MoveAlbum, "gives the album `albumId` to the artist `artistId`"},
       {"mergeAlbums", MergeAlbums,
        "queues the merge of the albums `src` into `dst` for the cloud; nothing changes here until "
        "its change comes back"},
       {"deleteAlbum", DeleteAlbum, "deletes the album `id` and its tracks; answers the album"}});
}

}  // namespace pellar::library
