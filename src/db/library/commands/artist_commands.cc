/*
 * Implements the artist commands: a paged listing of artists that have albums, renaming and
 * artwork edits, merging, deleting, and moving albums to an artist. Each handler that writes takes
 * an up-syncing library once and uses it for its reads and writes alike.
 */
#include "db/library/artwork_edit.h"
#include "db/library/commands/catalogue_params.h"
#include "db/library/commands/commands.h"
#include "db/library/listing.h"
#include "lib/log/log.h"

namespace pellar::library {

namespace {

using api::Artist;
using driver::FieldOpGt;
using driver::Where;

struct UpdateArtistParams {
  objectid::ObjectId id;
  std::string name;
  std::optional<std::string> artwork;
};
PELLAR_FIELDS(UpdateArtistParams, id, name, artwork);

struct MoveAlbumsParams {
  // A whole artist record: per the command's description, an existing artist by id or a new one by
  // name.
  Artist artist;
  std::vector<objectid::ObjectId> albums;
};
PELLAR_FIELDS(MoveAlbumsParams, artist, albums);

const std::vector<std::string> kArtistDefaultOrder = {"normalizedName"};
const OrderColumns& ArtistOrderColumns() {
  // Only artist columns can be ordered on, with no joined tables and no renamed keys.
  static const OrderColumns columns{Artist::descriptor(), {}, {}};
  return columns;
}

Result<rpc::Data> ListArtists(const CommandServices& services, const ListParams& params,
                              const rpc::Cmd& request) {
  const Page page = PageOf(params, &kArtistDefaultOrder);
  auto order = OrderTerms(page.order, ArtistOrderColumns());
  if (!order) return Wrap(order, "could not get artists");
  auto turn = PageTurn(page, request);
  if (!turn) return Wrap(turn, "could not get artists");
  std::vector<driver::QueryWhere> where = {Where("albumsCount", FieldOpGt, 0)};

  // Counted before the page read because `where` is moved into that call.
  auto total = services.library.ArtistsCount(where, params.filter);
  if (!total) return Wrap(total, "could not get total artist count");
  auto artists = services.library.Artists(page.offset, page.limit, std::move(*order),
                                          std::move(where), params.filter);
  if (!artists) return Wrap(artists, "could not get artists");
  return ListAnswer(*total, *artists);
}

Result<rpc::Data> UpdateArtist(const CommandServices& services, const UpdateArtistParams& params) {
  const Library library = services.library.UpSyncing();
  auto artist = library.Artist(params.id);
  if (!artist) return Wrap(artist, "could not find artist with id: " + objectid::Hex(params.id));
  bool changed = false;
  // An empty name means no rename, and the same name is not a change, so neither triggers a save.
  if (!params.name.empty() && params.name != artist->name()) {
    artist->set_name(params.name);
    changed = true;
  }
  if (params.artwork) {
    // EditArtwork's answer decides whether the artwork alone warrants a save; an unchanged hash
    // leaves the record unwritten.
    changed |= EditArtwork(*params.artwork, *artist->mutable_artworkhash(), services.Artwork());
  }
  // Example: with the name unchanged and no artwork sent, the stored artist is answered without a
  // write.
  if (changed) {
    if (Status saved = library.UpdateArtist(*artist); !saved) return Fail(saved.error());
  }
  return RecordAnswer(*artist);
}

Status MergeArtists(const CommandServices& services, const MergeParams& params) {
  const Library library = services.library.UpSyncing();
  // The destination is looked up once, before any merge, so a missing destination fails without
  // touching a source.
  auto dst = library.Artist(params.dst);
  if (!dst) {
    return Wrap(dst, "could not find destination artist with id: " + objectid::Hex(params.dst));
  }
  for (const objectid::ObjectId& src : params.src) {
    // A failed source is logged and skipped; the command still succeeds.
    if (Status merged = library.MergeArtists(src, dst->id()); !merged) {
      log::Error("could not merge artists",
                 {{"src", objectid::Hex(src)}, {"error", merged.error()}});
    }
  }
  return {};
}

Result<rpc::Data> DeleteArtist(const CommandServices& services, const IdParams& params) {
  auto artist = services.library.UpSyncing().DeleteArtist(params.id);
  if (!artist) return Fail(artist.error());
  return RecordAnswer(*artist);
}

Status MoveAlbumsToArtist(const CommandServices& services, const MoveAlbumsParams& params) {
  return services.library.UpSyncing().MoveAlbumsToArtist(params.artist, params.albums);
}

}  // namespace

rpc::CommandTable ArtistCommands(const CommandServices& services) {
  return rpc::Table(
      "library", services,
      {{"artists", ListArtists,
        "the artists with albums, as a page: {total, items}; `offset` and `limit` (0: 100), "
        "`order` keys (`-` before one: descending), `filter` words"},
       {"updateArtist", UpdateArtist,
        "renames the artist `id` (`name` not empty) and sets its `artwork` (an image's path, "
        "uploaded; ``: none); answers the artist"},
       {"mergeArtists", MergeArtists,
        "gives every album of the artists `src` to `dst` and queues the merge"},
       {"deleteArtist", DeleteArtist,
        "deletes the artist `id`, its albums and their tracks; answers the artist"},
       {"moveAlbumsToArtist", MoveAlbumsToArtist,
        "queues the move of `albums` to `artist` (one kept by its `id`, or a new one by its "
        "`name`) for the cloud; nothing changes here until its change comes back"}});
}

}  // namespace pellar::library
