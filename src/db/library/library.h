#pragma once
// The music library over the storage driver: the process-wide LibraryInstance, whose writes
// queue nothing (changes that came from the cloud are not sent back), and up-syncing copies,
// whose writes also queue an up-sync row for the cloud. The queue operations of the up-sync
// and upload tables are here; the record operations build on Driver() and QueueUpSync().

#include <functional>
#include <memory>
#include <vector>

#include "cache/item_cache.h"
#include "db/driver/driver.h"
#include "db/library/info.h"
#include "db/library/queues.pb.h"
#include "interfaces/pusher.h"
#include "lib/errors/error.h"
#include "ptypes/objectid/objectid.h"
#include "services/api/v1/records.h"

namespace pellar::library {

// Upload rows that failed this many times are no longer handed out.
inline constexpr int kMaxUploadRetries = 5;

class Library {
 public:
  using TransactionFunc = std::function<Status(Library&)>;

  explicit Library(driver::Driver& driver, bool up_sync_needed = false)
      : driver_(&driver), up_sync_needed_(up_sync_needed) {}

  driver::Driver& Driver() const { return *driver_; }
  bool up_sync_needed() const { return up_sync_needed_; }

  // A library over the same driver whose writes queue up-sync rows.
  Library UpSyncing() const { return WithUpSync(true); }
  // A library over the same driver whose writes queue nothing.
  Library NotUpSyncing() const { return WithUpSync(false); }

  // Runs `fn` in one transaction of the driver, with a library (same flag) over the
  // transaction's driver. The up-sync rows queued inside are announced on the bus only once
  // the outermost transaction has committed, never while its lock is held; a rollback
  // announces nothing.
  Status Transaction(const TransactionFunc& fn) const;

  // Up-sync queue.

  // Queues one change: a pending row of the same record, kind and operation absorbs it (merge
  // rows excepted: each merge carries its own source). Then BusUpSyncItemAdded is published
  // with the row (after the commit when inside a transaction); a failed insert publishes
  // nothing and is returned.
  Status AddUpSyncItem(UpSyncItem item) const;
  // Writes every column of the row over the stored row with its id; "record not found" when
  // that row is gone.
  Status UpdateUpSyncItem(UpSyncItem item) const;
  // When up-syncing: queues a row of that kind and operation about one record, stamped now.
  // Returns the queuing's error; callers log it and keep their write's result.
  Status QueueUpSync(ItemType type, UpSyncItemOp op, const objectid::ObjectId& related) const;
  // When up-syncing: queues a row whose records travel in `request` (its JSON form as data).
  Status QueueUpSync(ItemType type, UpSyncItemOp op, google::protobuf::Message& request) const;

  // Administration.

  // Drops the seven tables and creates them again empty (queues included).
  void Drop() const;
  // Imports the metadata of one uploaded file: its artist, album (per format) and tracks are
  // found by name or created, in one transaction on an up-syncing copy. An error leaves the
  // library as it was.
  Status Write(Info info) const;
  // Records how the upload runs of files that finished together ended, in one transaction: its
  // records imported (as Write; their tracks in one statement) and its row done, or, when the
  // run or the import failed, its row failed with the error and one more retry; when a file's
  // import fails, the batch is recorded again with each file in a savepoint of its own. A
  // row gone meanwhile leaves the library alone (the driver's not-found error). Gives each
  // file's row as saved, or why it was not; a failed commit saves none of them.
  std::vector<Result<UploadItem>> FinishUploads(std::vector<UploadOutcome> files) const;
  // Marks "localId" of the tracks and playlist items whose files are in the offline cache,
  // clears the marks that no longer hold, forgets offline items whose files are gone, and
  // pushes every record that gained, kept or lost its mark. Queues nothing; logs failures.
  void MarkDownloaded(cache::ItemCache* offline_cache, interfaces::Pusher& pusher) const;

  // Playlists (playlists.cc). Lists and counts take rows not deleted; reads by id take
  // deleted rows too.

  Result<int64_t> PlaylistsCount() const;
  // Order terms as the driver takes them ("dateAdded desc"); offset and limit apply above 0.
  Result<std::vector<api::Playlist>> Playlists(int64_t offset, int64_t limit,
                                               const std::vector<std::string>& order) const;
  Result<api::Playlist> Playlist(const objectid::ObjectId& id) const;
  // Inserts the record as it is and queues its create.
  Status CreatePlaylist(api::Playlist& playlist) const;
  // Normalizes the name, saves the whole record and queues its update.
  Status UpdatePlaylist(api::Playlist& playlist) const;
  // Batch upsert (every column), then one create or update row per playlist.
  Status UpsertPlaylists(const std::vector<api::Playlist>& playlists) const;
  // Marks the playlist and its live items deleted (tracksCount 0), in one transaction; only
  // the playlist's delete is queued. Returns the playlist as marked.
  Result<api::Playlist> DeletePlaylist(const objectid::ObjectId& id) const;
  // Stores the number of live items as tracksCount when it differs; queues nothing.
  Status RecountPlaylistItems(const objectid::ObjectId& id) const;

  // Playlist items (playlist_items.cc).

  Result<api::PlaylistItem> PlaylistItem(const objectid::ObjectId& id) const;
  // A page of one playlist's live items and their total (the text filter does not narrow
  // the total). `order` holds driver terms.
  struct ItemsPage {
    std::vector<api::PlaylistItem> items;
    int64_t total = 0;
  };
  Result<ItemsPage> PlaylistItems(const objectid::ObjectId& playlist_id, int64_t offset,
                                  int64_t limit, const std::vector<std::string>& order,
                                  std::string_view filter) const;
  // Live items of the playlist; of every playlist when `playlist_id` is absent.
  Result<int64_t> PlaylistItemsCount(const objectid::ObjectId* playlist_id) const;
  // Stores the items (skipping those without a source, whose track is missing or whose insert
  // fails; `items` are updated in place) into the playlist given by id, or created from its
  // name, puts them at `position` and recounts. A playlist with neither id nor name is refused
  // before anything is written. Queues the playlist's create (when made here) and one create
  // of the items stored. One transaction.
  Status CreatePlaylistItems(api::Playlist& playlist, std::vector<api::PlaylistItem>& items,
                             uint32_t position) const;
  // Normalizes the name, saves the whole record and queues its update.
  Status UpdatePlaylistItem(api::PlaylistItem& item) const;
  // Batch upsert ("localId" untouched), then one create or update row per item.
  Status UpsertPlaylistItems(const std::vector<api::PlaylistItem>& items) const;
  // Moves every item of `from` (deleted ones too) to `to`; queues nothing.
  Status ChangePlaylistItemsPlaylistId(const objectid::ObjectId& from,
                                       const objectid::ObjectId& to) const;
  // Marks the items deleted (all live items of the playlist when `ids` is empty), recounts
  // every playlist that lost one, and queues one delete of the ids; one transaction.
  Status DeletePlaylistItems(const objectid::ObjectId& playlist_id,
                             std::vector<objectid::ObjectId> ids) const;

  // Item order (playlist_order.cc).

  // Puts the playlist's live items named in `ids` (in their present order) at `order_num`
  // (negative: 0; beyond the end: the end) and numbers the live items 0 to n-1; one update
  // row per item whose number changed. One transaction: a failure changes nothing.
  Status ReorderPlaylistItems(const objectid::ObjectId& playlist_id,
                              const std::vector<objectid::ObjectId>& ids, int64_t order_num) const;
  // Moves the items (every item of `from` when `ids` is empty) to `to`. When up-syncing, also
  // recounts both playlists, puts the items at `position` of `to`, renumbers `from` and
  // queues the items' and both playlists' updates; those later steps are logged, not
  // returned. One transaction.
  Status MovePlaylistItems(const objectid::ObjectId& from, const objectid::ObjectId& to,
                           int64_t position, const std::vector<objectid::ObjectId>& ids) const;

  // Upload queue.

  // The rows not done, oldest first; the reader closes the cursor.
  std::unique_ptr<driver::Cursor> UploadItems() const;
  // Takes the next row to upload and marks it uploading: rows without an error first, then by
  // priority, then by age; failed rows only while retries is below kMaxUploadRetries.
  // The driver's not-found error when none is left.
  Result<UploadItem> AcquireUploadItem() const;
  // Up to `count` of the next rows, as AcquireUploadItem takes them, in one transaction and
  // in that order; none when no row is left.
  Result<std::vector<UploadItem>> AcquireUploadItems(int64_t count) const;
  // Inserts a queued row stamped now; its id is set.
  Status AddUploadItem(UploadItem& item) const;
  // Inserts the rows, stamped now in their order, in one transaction (their ids set); when it
  // fails, each row on its own. Gives each row's outcome.
  std::vector<Status> AddUploadItems(std::vector<UploadItem>& items) const;
  // Rows left uploading or failed go back to queued, without error and retries, except the
  // rows in `held` (those a running upload still owns).
  Status ResetStackedUploadItems(const std::vector<int64_t>& held = {}) const;
  // Rows left uploading by a run that ended (at a program's start nothing uploads) go back to
  // queued, their retries kept.
  Status RequeueUploadingItems() const;
  Status DeleteUploadItem(int64_t id) const;
  // The rows with an error when `erroneous_only`, else every row.
  Status DeleteUploadItems(bool erroneous_only) const;
  // Number of rows not done.
  Result<int64_t> CountUploadItem() const;

  // Artists. Writes queue their rows only when up-syncing and only after they succeeded.

  // Live artists matching every condition and the search `filter` of their names (search.h).
  Result<int64_t> ArtistsCount(std::vector<driver::QueryWhere> where = {},
                               std::string_view filter = {}) const;
  // A page of live artists; `order` holds driver order terms (see listing.h).
  Result<std::vector<api::Artist>> Artists(int64_t offset, int64_t limit,
                                           std::vector<std::string> order,
                                           std::vector<driver::QueryWhere> where,
                                           std::string_view filter = {}) const;
  // By identifier, deleted or not.
  Result<api::Artist> Artist(const objectid::ObjectId& id) const;
  // Fills the record with the live artist of its normalizedName.
  Status FindArtist(api::Artist& artist) const;
  Status CreateArtist(api::Artist& artist) const;
  Status UpdateArtist(api::Artist& artist) const;
  Status UpsertArtists(const std::vector<api::Artist>& artists) const;
  // Soft-deletes the artist, then its albums and their tracks; only the artist's row is
  // queued. The first failing album stops it, the artist not deleted.
  Result<api::Artist> DeleteArtist(const objectid::ObjectId& id) const;
  // The artist's live albums matching the conditions and the search `filter`, by
  // normalizedName.
  Result<std::vector<api::Album>> ArtistAlbums(const objectid::ObjectId& artist,
                                               std::vector<driver::QueryWhere> where = {},
                                               std::string_view filter = {}) const;
  Status RecountArtistAlbumsCount(const objectid::ObjectId& artist) const;
  // Gives every album of `from` (deleted ones too) to `to` and queues the merge, whatever the
  // flag; the source's row is left as it is.
  Status MergeArtists(const objectid::ObjectId& from, const objectid::ObjectId& to) const;
  // Queues the move of the albums to the artist (an existing one by "id", a new one by
  // "name"), whatever the flag; nothing changes locally until the cloud's change comes back.
  Status MoveAlbumsToArtist(api::Artist artist,
                            const std::vector<objectid::ObjectId>& albums) const;
  Status WipeArtist(const objectid::ObjectId& id) const;

  // Albums.

  // Live albums matching every condition and the search `filter` of their names.
  Result<int64_t> AlbumsCount(std::vector<driver::QueryWhere> where = {},
                              std::string_view filter = {}) const;
  // A page of live albums; conditions name albums' columns; an order term of artists' columns
  // joins the artists.
  Result<std::vector<api::Album>> Albums(int64_t offset, int64_t limit,
                                         std::vector<std::string> order,
                                         std::vector<driver::QueryWhere> where,
                                         std::string_view filter = {}) const;
  Result<api::Album> Album(const objectid::ObjectId& id) const;
  // Fills the record with the live album of its artistId, normalizedName and format.
  Status FindAlbum(api::Album& album) const;
  Status CreateAlbum(api::Album& album) const;
  Status UpdateAlbum(api::Album& album) const;
  Status UpsertAlbums(const std::vector<api::Album>& albums) const;
  // Soft-deletes the album's tracks (recounting their albums), then the album with a
  // tracksCount of 0; only the album's row is queued. Tracks that cannot be read fail it
  // before anything is marked.
  Result<api::Album> DeleteAlbum(const objectid::ObjectId& id) const;
  // The album's tracks whose isDeleted is not 1, by discNumber, then trackNumber.
  Result<std::vector<api::Track>> AlbumTracks(const objectid::ObjectId& album) const;
  Status RecountAlbumTracksCount(const objectid::ObjectId& album) const;
  // Every album of `from` (deleted ones too) gets `to` as its artist; queues nothing.
  Status ChangeAlbumsArtistId(const objectid::ObjectId& from, const objectid::ObjectId& to) const;
  // Gives the album another artist: the album, the new and the former artist are saved and
  // queued as updates (a former artist that cannot be saved is only logged).
  Status MoveAlbum(const objectid::ObjectId& album, const objectid::ObjectId& artist) const;
  // Queues the merge, whatever the flag; no row changes locally.
  Status MergeAlbums(const objectid::ObjectId& from, const objectid::ObjectId& to) const;
  Status WipeAlbum(const objectid::ObjectId& id) const;

  // Tracks.

  Result<int64_t> TracksCount(std::vector<driver::QueryWhere> where = {}) const;
  struct TrackPage {
    std::vector<api::Track> tracks;
    int64_t total = 0;
  };
  // A page of live tracks with their albums and artists joined: `genre` (exact) and
  // `downloaded` narrow it, `filter` searches the three normalised names. A failed count is
  // logged and reads 0.
  Result<TrackPage> Tracks(int64_t offset, int64_t limit, std::vector<std::string> order,
                           const std::string& genre, std::string_view filter,
                           bool downloaded) const;
  struct TrackPageText {
    std::string items;  // the tracks' JSON array, as AppendRecordsJson writes their records
    int64_t total = 0;
  };
  // The same page written as the reply's JSON straight from its rows, without records.
  Result<TrackPageText> TracksText(int64_t offset, int64_t limit, std::vector<std::string> order,
                                   const std::string& genre, std::string_view filter,
                                   bool downloaded) const;
  Result<api::Track> Track(const objectid::ObjectId& id) const;
  // Fills the record with the live track of its albumId, normalizedName, fileItemId and
  // startPosition.
  Status FindTrack(api::Track& track) const;
  Status UpdateTrack(api::Track& track) const;
  // Batches of 500; "localId" is never written.
  Status UpsertTracks(const std::vector<api::Track>& tracks) const;
  // Deleted tracks too; queues nothing.
  Status ChangeTracksAlbumId(const objectid::ObjectId& from, const objectid::ObjectId& to) const;
  // Soft-deletes the tracks and recounts their albums, then queues one delete row listing
  // the identifiers.
  Status DeleteTracks(const std::vector<objectid::ObjectId>& ids) const;
  // Queues the move of the tracks to the album (existing or new), whatever the flag; nothing
  // changes locally.
  Status MoveTracks(api::Album album, const std::vector<objectid::ObjectId>& ids) const;

 private:
  // CreatePlaylistItems inside its transaction.
  Status StorePlaylistItems(api::Playlist& playlist, std::vector<api::PlaylistItem>& items,
                            uint32_t position) const;
  // FinishUploads with no savepoint in it: every file's artist and album found or created, and
  // then all their tracks upserted in one statement and their rows done. A savepoint a file
  // cost a statement and a flush of the search index each. None when a file's records failed
  // (nothing of the batch kept).
  std::optional<std::vector<Result<UploadItem>>> FinishTogether(
      const std::vector<UploadOutcome>& files) const;
  // One file of FinishUploads, inside its transaction.
  Result<UploadItem> FinishUpload(UploadOutcome& file) const;
  // The import of Write without its transaction and its tracks' upsert: the artist and album
  // found or created, the tracks found (stored, or among `readied` when given: tracks of
  // earlier files of the batch not stored yet) or made new. On an up-syncing copy.
  Status ReadyRecords(Info& info, const std::vector<api::Track>* readied) const;
  // Announces the row now, or after the commit when inside a transaction.
  void Announce(const UpSyncItem& item) const;
  // The total and the page query of Tracks.
  std::pair<int64_t, driver::Query> TracksQuery(int64_t offset, int64_t limit,
                                                std::vector<std::string> order,
                                                const std::string& genre, std::string_view filter,
                                                bool downloaded) const;
  // A copy over the same driver with the given flag.
  Library WithUpSync(bool up_sync_needed) const;

  driver::Driver* driver_;
  bool up_sync_needed_;
  // Inside a transaction: the rows to announce once it has committed.
  std::vector<UpSyncItem>* pending_ = nullptr;
};

// Logs a failed queuing of a change of that record ("could not create UpSyncItem for artist
// <hex>"); nothing when it succeeded.
void LogQueueFailure(const Status& queued, ItemType type, const objectid::ObjectId& record);

// The process-wide library (LibraryInstance), made over the driver by the first call, which
// creates or migrates the seven tables; later calls return it whatever their driver.
Library& New(driver::Driver& driver);
// Null until New has run.
Library* LibraryInstance();

// Creates the seven tables (an existing one is migrated) and mends their offline marks; a
// failure is logged per table.
void CreateTables(driver::Driver& driver);
// Empties "localId" of the tracks and playlist items where it holds anything but the mark
// "true" (the cloud's identifiers, stored there by earlier versions).
void MendOfflineMarks(driver::Driver& driver);

// Unix nanoseconds now: the unit of the queues' time stamps.
int64_t QueueTimeNow();

// The request body of an up-sync row: the compact JSON form of `request` and a newline.
Result<std::string> EncodeData(google::protobuf::Message& request);
// Reads the row's data into the request record; a row without data is an error.
Status DecodeData(const UpSyncItem& item, google::protobuf::Message& request);

// The identifiers as 24-digit texts, the form conditions and queued requests take.
std::vector<std::string> HexIds(const std::vector<objectid::ObjectId>& ids);

}  // namespace pellar::library
