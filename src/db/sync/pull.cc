// The pull: every record changed since its kind's cursor, oldest change first.

#include <algorithm>
#include <future>
#include <optional>

#include "db/sync/down_sync_client.h"
#include "lib/chan/channel.h"
#include "lib/log/log.h"
#include "lib/utils/backoff.h"
#include "ptypes/objectid/objectid.h"
#include "services/api/protostruct/protostruct.h"
#include "services/api/v1/timestamps.h"

namespace pellar::dbsync {

namespace api = ::api::v1;

template <class Record, class Response>
struct DownSyncClient::Kind {
  int index;  // of the cursor
  grpc::CallResult<Response> (apiv1::ServiceClient::*find)(const Context&, const api::FindRequest&,
                                                           const grpc::CallOptions&) const;
  Status (library::Library::*upsert)(const std::vector<Record>&) const;
  bool paged;
  const char* get_error;
  const char* upsert_error;
  const char* loaded;  // the push of the running total, paged kinds only
};

namespace {

// The cursor names in the order of the kinds.
constexpr const char* kNames[] = {syncdata::kArtists, syncdata::kAlbums, syncdata::kTracks,
                                  syncdata::kPlaylists, syncdata::kPlaylistsItems};

// Records changed after `after` (Unix ms), those marked deleted included; on a first pull
// (0) only the live ones. Oldest change first.
api::FindRequest NewFindRequest(int64_t after) {
  api::FindRequest request;
  nlohmann::json where = after != 0 ? nlohmann::json{{"lastModified", {{"$gt", after}}}}
                                    : nlohmann::json{{"isDeleted", false}};
  // Both documents hold only the kinds EncodeToStruct takes.
  *request.mutable_where() = *protostruct::EncodeToStruct(where);
  *request.mutable_order() = *protostruct::EncodeToStruct({{"lastModified", 1}});
  return request;
}

// The offline-cache keys of records that name their cloud file.
template <class Record>
std::vector<std::string> OfflineKeys(const std::vector<Record>& records) {
  std::vector<std::string> keys;
  keys.reserve(records.size());
  for (const Record& r : records)
    if (!r.fileitemid().empty()) keys.push_back(r.fileitemid() + "_" + objectid::Hex(r.id()));
  return keys;
}

}  // namespace

void DownSyncClient::MoveCursor(const Context& context, int cursor_index, uint64_t ms,
                                bool from_event) {
  if (context.Done() || (from_event && (cursor_held_[cursor_index] || !pulled_[cursor_index])))
    return;
  const std::string name = kNames[cursor_index];
  const auto at = pellar::api::TimestampFromMillis(static_cast<int64_t>(ms));
  // The change stream's moves reach the file once a second at most, and when its pass ends:
  // each was a write and two flushes to disk for every change of an import.
  if (Status set =
          from_event ? cursors_.SetSoon(name, at, kStreamCursorWrites) : cursors_.Set(name, at);
      !set)
    log::Error("could not set " + name + " last sync timestamp", {{"error", set.error()}});
}

template <class Record, class Response>
std::optional<Response> DownSyncClient::FetchPage(const Context& context,
                                                  const Kind<Record, Response>& kind,
                                                  const api::FindRequest& request) {
  auto page = (api_.get()->*kind.find)(context, request, {});
  for (int attempt = 1; !page && kind.paged && attempt < options_.page_attempts; ++attempt) {
    log::Error(kind.get_error, {{"error", page.error().ToError()}});
    if (context.WaitFor(utils::DoublingBackoff(options_.page_retry,
                                               std::chrono::milliseconds::max(), attempt - 1)))
      return std::nullopt;
    page = (api_.get()->*kind.find)(context, request, {});
  }
  if (!page) {
    log::Error(kind.get_error, {{"error", page.error().ToError()}});
    return std::nullopt;
  }
  return std::move(*page);
}

template <class Record, class Response>
int DownSyncClient::PullKind(const Context& context, const Kind<Record, Response>& kind,
                             int64_t after, bool& complete) {
  complete = false;
  // Pages are asked for one after the other on a task of their own while those that have
  // arrived are stored, several in one transaction: one commit, not one a page. The task
  // runs at most two transactions' worth of pages ahead of the stored ones (a credit comes
  // back for each page taken). A failed page, or one not full, is the last.
  const uint32_t group = std::max<uint32_t>(1, options_.pages_per_transaction);
  const uint32_t ahead = 2 * group;
  chan::Channel<std::optional<Response>> pages(chan::Mode::kUnbounded);
  chan::Channel<bool> credits(chan::Mode::kUnbounded);
  for (uint32_t i = 0; i < ahead; ++i) credits.Send(true);
  auto fetcher = std::async(std::launch::async, [&] {
    api::FindRequest request = NewFindRequest(after);
    if (kind.paged) request.set_limit(options_.page_size);
    while (!context.Done() && credits.Receive()) {
      std::optional<Response> page = FetchPage(context, kind, request);
      const bool more =
          page && kind.paged && static_cast<uint32_t>(page->items_size()) >= options_.page_size;
      pages.Send(std::move(page));
      if (!more) break;
      request.set_skip(request.skip() + options_.page_size);
    }
    pages.Close();
  });
  struct Stop {  // the task ends before what it uses goes
    chan::Channel<bool>& credits;
    std::future<void>& fetcher;
    ~Stop() {
      credits.Close();
      fetcher.wait();
    }
  } stop{credits, fetcher};

  int total = 0;
  bool cursor_stopped = false;  // a page failed: later pages must not move the cursor past it
  for (bool last = false; !last;) {
    // The first page that has not been stored, and those that arrived behind it.
    std::vector<std::vector<Record>> batch;
    for (std::optional<std::optional<Response>> next = pages.Receive(); next;
         next = pages.TryReceive()) {
      credits.Send(true);
      if (!*next) cursor_stopped = true;  // a page that failed: the kind is not whole
      if (!*next || (*next)->items_size() == 0) {
        last = true;
        break;
      }
      auto& items = *(*next)->mutable_items();
      batch.emplace_back(std::make_move_iterator(items.begin()),
                         std::make_move_iterator(items.end()));
      if (!kind.paged || batch.back().size() < options_.page_size) {
        last = true;
        break;
      }
      if (batch.size() >= group) break;
    }
    if (batch.empty() || context.Done()) {
      complete = !context.Done() && last && !cursor_stopped;
      return total;
    }
    // Each page in a savepoint of its own, so one that cannot be stored loses only itself.
    std::vector<Status> stored(batch.size());
    Status committed = library_.Transaction([&](library::Library& tx) -> Status {
      for (size_t i = 0; i < batch.size(); ++i)
        stored[i] = tx.Transaction(
            [&](library::Library& page) -> Status { return (page.*kind.upsert)(batch[i]); });
      return {};
    });
    if (!committed) {
      log::Error(kind.upsert_error, {{"error", committed.error()}});
      cursor_stopped = true;
      continue;
    }
    // Only now that they are on disk may the cursor name them.
    uint64_t cursor = 0;
    for (size_t i = 0; i < batch.size(); ++i) {
      if (!stored[i]) {
        log::Error(kind.upsert_error, {{"error", stored[i].error()}});
        cursor_stopped = true;
        continue;
      }
      if (!cursor_stopped) cursor = batch[i].back().lastmodified();
    }
    if (cursor != 0 && static_cast<uint64_t>(after) < cursor)
      MoveCursor(context, kind.index, cursor, false);
    for (size_t i = 0; i < batch.size(); ++i) {
      if (!stored[i]) continue;
      total += static_cast<int>(batch[i].size());
      if constexpr (requires(const Record& r) { r.fileitemid(); }) {
        if (options_.marks) options_.marks->PageStored(OfflineKeys(batch[i]));
      }
      if (kind.loaded) pusher_.Push("library", kind.loaded, total);
    }
  }
  complete = !context.Done() && !cursor_stopped;
  return total;
}

Status DownSyncClient::Sync(const Context& context) {
  const syncdata::Data cursors = cursors_.GetData();
  const std::optional<syncdata::Timestamp>* stored[] = {&cursors.artists, &cursors.albums,
                                                        &cursors.tracks, &cursors.playlists,
                                                        &cursors.playlists_items};
  api::UpdatesRequest request;  // an absent cursor stays absent: never pulled
  if (cursors.artists) *request.mutable_artists() = *cursors.artists;
  if (cursors.albums) *request.mutable_albums() = *cursors.albums;
  if (cursors.tracks) *request.mutable_tracks() = *cursors.tracks;
  if (cursors.playlists) *request.mutable_playlists() = *cursors.playlists;
  if (cursors.playlists_items) *request.mutable_playlistsitems() = *cursors.playlists_items;

  auto updates = api_->Updates(context, request);
  if (!updates) return Fail(updates.error().ToError().wrap("sync info request error"));
  const uint32_t counts[] = {updates->artists(), updates->albums(), updates->tracks(),
                             updates->playlists(), updates->playlistsitems()};
  int first = 0;
  // A kind with no change since its cursor has nothing to fetch: it is whole already.
  while (first < 5 && counts[first] == 0) pulled_[first++] = true;
  for (int i = first; i < 5; ++i) {
    if (context.Done()) return Fail(CanceledError().wrap("the pull was stopped"));
    const std::string name = kNames[i];
    pusher_.Push("library", name + "SyncStarted", counts[i]);
    const int64_t after = *stored[i] ? pellar::api::MillisFromTimestamp(**stored[i]) : 0;
    cursor_held_[i] = false;  // this pull fetches what failed events missed
    pulled_[i] = false;       // the stream moves the cursor no more until this pull is whole
    int count = 0;
    bool complete = false;
    switch (i) {
      case 0:
        count = PullKind(context,
                         Kind<api::Artist, api::ArtistFindResponse>{
                             0, &apiv1::ServiceClient::ArtistFind, &library::Library::UpsertArtists,
                             false, "could not get artists", "could not upsert artists", nullptr},
                         after, complete);
        break;
      case 1:
        count = PullKind(context,
                         Kind<api::Album, api::AlbumFindResponse>{
                             1, &apiv1::ServiceClient::AlbumFind, &library::Library::UpsertAlbums,
                             false, "could not get albums", "could not upsert albums", nullptr},
                         after, complete);
        break;
      case 2:
        count =
            PullKind(context,
                     Kind<api::Track, api::TrackFindResponse>{
                         2, &apiv1::ServiceClient::TrackFind, &library::Library::UpsertTracks, true,
                         "could not get tracks", "could not upsert tracks", "tracksSyncLoaded"},
                     after, complete);
        break;
      case 3:
        count =
            PullKind(context,
                     Kind<api::Playlist, api::PlaylistFindResponse>{
                         3, &apiv1::ServiceClient::PlaylistFind, &library::Library::UpsertPlaylists,
                         false, "could not get playlists", "could not upsert playlists", nullptr},
                     after, complete);
        break;
      default:
        count = PullKind(
            context,
            Kind<api::PlaylistItem, api::PlaylistItemFindResponse>{
                4, &apiv1::ServiceClient::PlaylistItemFind, &library::Library::UpsertPlaylistItems,
                true, "could not get playlists items", "could not upsert playlists items",
                "playlistsItemsSyncLoaded"},
            after, complete);
        break;
    }
    pulled_[i] = complete;
    pusher_.Push("library", name + "SyncResult",
                 {{"Count", count}, {"After", static_cast<uint64_t>(after)}});
  }
  if (context.Done()) return Fail(CanceledError().wrap("the pull was stopped"));
  if (options_.marks) options_.marks->PullDone();
  pusher_.Push("library", "syncDone", nullptr);
  return {};
}

}  // namespace pellar::dbsync
