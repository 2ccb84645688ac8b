/*
 * Sends the library changes queued as up-sync rows to the cloud service and records what became of
 * each row. Claim and RunClaimed share two atomics so that one run goes at a time and any request
 * made during it gives exactly one more pass. RunOnce reads the pending rows for each operation
 * and kind, oldest first, and passes each through Handle (Send, then Save), except track creates,
 * which HandleTrackCreates sends in batches. Send chooses SendParent (driven by a ParentTraits
 * table), SendTrack or SendPlaylistItem, and each returns an UpSyncOutcome that Save turns into
 * the row's done and last_error columns. When the cloud answers with an identifier of its own,
 * Replace moves the local record, its queued rows and its children to it in one transaction, and
 * the pusher announces the new identifier.
 */
#include "db/sync/up_sync_client.h"

#include <fmt/format.h>

#include <algorithm>

#include "lib/log/log.h"
#include "lib/utils/backoff.h"
#include "services/api/v1/json.h"

namespace pellar::dbsync {

namespace api = ::api::v1;
using grpc::CallError;
using grpc::StatusCode;
using library::ItemType;
using library::UpSyncItem;
using library::UpSyncItemOp;
using objectid::ObjectId;

// What became of one row: done with `error` ("" when the cloud took the change), or, when
// `transient`, still pending with it.
struct UpSyncOutcome {
  // Save writes done as the negation of `transient` and ends the run when `transient` is true.
  std::string error;
  bool transient = false;
};

using Repoint = Status (library::Library::*)(const ObjectId&, const ObjectId&) const;
// A pointer to a const ServiceClient member that takes the context, a request and call options.
// SendParent calls it on api_.
template <class Request, class Reply>
using Method = grpc::CallResult<Reply> (apiv1::ServiceClient::*)(const Context&, const Request&,
                                                                 const grpc::CallOptions&) const;

// Artists, albums and playlists: one request per row about one record.
template <class Record, class UpdateRequest, class DeleteReply>
struct ParentTraits {
  // Compared in SendParent to pick the merge or move request, and pushed as the Type of
  // updateLibraryItem.
  ItemType type;
  // Names the record in error texts and logs, and is passed on to Named.
  const char* kind;
  // The context that Failed puts before the message when the create call fails.
  const char* create_error;
  Method<Record, Record> create;
  Method<UpdateRequest, Record> update;
  Method<api::ByIdRequest, DeleteReply> remove;
  Repoint repoint;  // moves the children to a new identifier
};

namespace {

// Failures that say nothing about the change itself: it goes again in a later run.
bool IsTransient(StatusCode code) {
  // Any other code, such as kNotFound or kInvalidArgument, makes the row done with its error.
  switch (code) {
    case StatusCode::kUnavailable:
    case StatusCode::kDeadlineExceeded:
    case StatusCode::kCancelled:
    case StatusCode::kUnauthenticated:
    case StatusCode::kResourceExhausted:
      return true;
    default:
      return false;
  }
}

bool HasId(const ObjectId& id) {
  const std::string hex = objectid::Hex(id);
  return !hex.empty() && hex != std::string(24, '0');
}

// An identifier from 24 hexadecimal digits; nullopt for any other text.
std::optional<ObjectId> ParseId(const std::string& text) {
  ObjectId id;
  // The text is quoted because UnmarshalJSON reads a JSON string. The size check turns away text
  // of any other length, an empty localId among it, before any parse.
  if (text.size() != 24 || !objectid::UnmarshalJSON(id, "\"" + text + "\"")) return std::nullopt;
  return id;
}

nlohmann::ordered_json JsonOf(google::protobuf::Message& record) {
  auto document = pellar::api::MarshalDocument(record);
  // A null value when marshalling fails, so the push still goes out, only without a document.
  return document ? *document : nlohmann::ordered_json();
}

// A failed call: the row waits when the failure says nothing about the change.
UpSyncOutcome Failed(const CallError& error, std::string_view context) {
  std::string text = error.ToError().message();
  // With context "api.MoveTracks error" and message "x", the text is "api.MoveTracks error: x".
  // With an empty context it is the message alone.
  if (!context.empty()) text = std::string(context) + ": " + text;
  return {std::move(text), IsTransient(error.code)};
}

// A change that can never be sent: done with the reason.
UpSyncOutcome Refused(std::string text) { return {std::move(text), false}; }

// The most track creates one call carries: a run after a large import holds thousands, and
// one message of them all would pass the size a call may have.
constexpr size_t kTrackCreateBatch = 500;

// An artist delete answers Empty and an album delete a DeleteResponse, hence the third argument. A
// new artist identifier re-points albums, a new album identifier re-points tracks, and a new
// playlist identifier re-points its items.
const ParentTraits<api::Artist, api::ArtistUpdateRequest, api::Empty> kArtist{
    library::ItemTypeArtist,
    "artist",
    "artist create requset error",
    &apiv1::ServiceClient::ArtistCreate,
    &apiv1::ServiceClient::ArtistUpdate,
    &apiv1::ServiceClient::ArtistDeleteById,
    &library::Library::ChangeAlbumsArtistId};
const ParentTraits<api::Album, api::AlbumUpdateRequest, api::DeleteResponse> kAlbum{
    library::ItemTypeAlbum,
    "album",
    "album create request error",
    &apiv1::ServiceClient::AlbumCreate,
    &apiv1::ServiceClient::AlbumUpdate,
    &apiv1::ServiceClient::AlbumDeleteById,
    &library::Library::ChangeTracksAlbumId};
const ParentTraits<api::Playlist, api::PlaylistUpdateRequest, api::Empty> kPlaylist{
    library::ItemTypePlaylist,
    "playlist",
    "playlist create request error",
    &apiv1::ServiceClient::PlaylistCreate,
    &apiv1::ServiceClient::PlaylistUpdate,
    &apiv1::ServiceClient::PlaylistDeleteById,
    &library::Library::ChangePlaylistItemsPlaylistId};

}  // namespace

// The service client is built on the shared connection. Every database access in this class goes
// through library_, the NotUpSyncing form of `library`.
UpSyncClient::UpSyncClient(std::shared_ptr<grpc::Connection> connection, library::Library library,
                           interfaces::Pusher& pusher, std::chrono::milliseconds gather,
                           UpSyncRetry retry)
    : api_(apiv1::NewServiceClient(std::move(connection))),
      library_(library.NotUpSyncing()),
      pusher_(pusher),
      gather_(gather),
      retry_(retry) {}

bool UpSyncClient::Claim() {
  // Asked before the run is looked for: a run that ends meanwhile sees the ask once it has let
  // go, and goes once more.
  once_more_ = true;
  // exchange returns the old value. True means a run already holds the claim: this caller gets
  // false, and that run sees once_more_ when its pass ends.
  return !in_progress_.exchange(true);
}

void UpSyncClient::RunClaimed(const Context& context) {
  // Counts the consecutive passes that the cloud's absence ended. It is the step handed to
  // DoublingBackoff, and any other ending of a pass resets it.
  int failed_runs = 0;
  for (;;) {
    // Cleared before the pass so that only a Claim made during it asks for another.
    once_more_ = false;
    if (RunOnce(context) && retry_.first.count() > 0 && !context.Done()) {
      // Nothing else tells when the cloud is back: try again, less often the longer it stays
      // away. Changes queued meanwhile go with that run.
      const auto wait = utils::DoublingBackoff(retry_.first, std::max(retry_.longest, retry_.first),
                                               failed_runs++);
      // True means the context finished during the wait: the claim is released and no further pass
      // runs.
      if (context.WaitFor(wait)) {
        in_progress_ = false;
        return;
      }
      continue;
    }
    failed_runs = 0;
    // A Claim made during the pass set once_more_, so go again while still holding the claim.
    if (!context.Done() && once_more_) continue;
    in_progress_ = false;
    // A start that came after the check above and found the run still going.
    if (context.Done() || !once_more_ || in_progress_.exchange(true)) return;
  }
}

bool UpSyncClient::RunOnce(const Context& context) {
  // A context that ends during the gathering wait ends the run with nothing sent, reported as no
  // cloud absence.
  if (context.WaitFor(gather_)) return false;
  // These two orders set the send order: every create before any update, and within one operation
  // artists, albums, tracks, playlists, then playlist items.
  constexpr UpSyncItemOp kOps[] = {library::UpSyncItemOpCreate, library::UpSyncItemOpUpdate,
                                   library::UpSyncItemOpDelete, library::UpSyncItemOpMerge,
                                   library::UpSyncItemOpMove};
  constexpr ItemType kTypes[] = {library::ItemTypeArtist, library::ItemTypeAlbum,
                                 library::ItemTypeTrack, library::ItemTypePlaylist,
                                 library::ItemTypePlaylistItem};
  for (UpSyncItemOp op : kOps) {
    // Every kind's rows of the operation are read before the first is sent.
    std::vector<std::vector<UpSyncItem>> rows(std::size(kTypes));
    for (size_t i = 0; i < std::size(kTypes); ++i) {
      driver::Query query;
      query.where = {driver::Where("op", driver::FieldOpEq, static_cast<int>(op)),
                     driver::Where("type", driver::FieldOpEq, static_cast<int>(kTypes[i])),
                     driver::Where("done", driver::FieldOpNotEq, true)};
      query.order = {"timestamp"};
      // A failed read is only logged, and the pass goes on with whatever rows[i] holds.
      if (Status found = library_.Driver().Find(rows[i], &query); !found)
        log::Error("find items error", {{"error", found.error()}});
    }
    for (size_t i = 0; i < std::size(kTypes); ++i) {
      if (op == library::UpSyncItemOpCreate && kTypes[i] == library::ItemTypeTrack) {
        // A false return ends the pass. It counts as the cloud's absence, and so as a reason to
        // retry, only while the context is still running.
        if (!HandleTrackCreates(context, rows[i])) return !context.Done();
        continue;
      }
      for (const UpSyncItem& row : rows[i]) {
        // Stopping before the next row leaves it and all later rows pending.
        if (context.Done()) return false;
        if (!Handle(context, row)) return !context.Done();
      }
    }
  }
  // Every row read was handled with a lasting outcome, so no retry is due.
  return false;
}

bool UpSyncClient::Handle(const Context& context, const UpSyncItem& row) {
  // Send's outcome is saved even when it is a failure, so the row's last_error always shows the
  // latest attempt.
  return Save(context, row, Send(context, row));
}

bool UpSyncClient::HandleTrackCreates(const Context& context, const std::vector<UpSyncItem>& rows) {
  // Rows go in slices of kTrackCreateBatch. For example, 1,200 rows give calls of 500, 500 and 200
  // tracks.
  for (size_t from = 0; from < rows.size(); from += kTrackCreateBatch) {
    if (context.Done()) return false;
    api::TracksCreateReqRes request;
    std::vector<const UpSyncItem*> sent;  // the rows whose tracks are in the request
    for (size_t i = from; i < std::min(rows.size(), from + kTrackCreateBatch); ++i) {
      auto track = Named<api::Track>(rows[i], "track");
      if (!track) {
        // A row whose track can't be loaded is saved alone with that outcome. A transient one (a
        // database failure) ends the run before this batch is sent.
        if (!Save(context, rows[i], track.error())) return false;
        continue;
      }
      *request.add_items() = std::move(*track);
      sent.push_back(&rows[i]);
    }
    // Every row of the batch was already saved on its own, so no call is made.
    if (sent.empty()) continue;
    // Default-constructed: an empty error that is not transient, so the sent rows become done.
    Outcome outcome;
    if (auto created = api_->TracksCreate(context, request); !created) {
      outcome = Failed(created.error(), "");
      // The call's failure becomes every sent row's outcome. Only a lasting one is logged here,
      // because Save already warns about transient ones.
      if (!outcome.transient) log::Error("could not upsync tracks", {{"error", outcome.error}});
    } else {
      // Each answered track names in "localId" the local track it stands for.
      for (api::Track& stored : *created->mutable_items()) {
        auto local = ParseId(stored.localid());
        if (!local) {
          log::Error(fmt::format("could not parse track localId ({})", stored.localid()));
          // The row behind such an answer is still saved as done below, with no identifier moved.
          continue;
        }
        // The cloud kept the local identifier, so nothing moves locally.
        if (objectid::Equal(*local, stored.id())) continue;
        // No repoint, because tracks have no children to move. A failed replacement is logged and
        // does not change the rows' outcome.
        if (Status replaced = Replace<api::Track>(*local, stored, nullptr); !replaced)
          log::Error("could not replace track", {{"error", replaced.error()}});
      }
    }
    // Rows are saved in order. The first transient outcome stops the loop, and the rows after it
    // keep their pending state.
    for (const UpSyncItem* row : sent)
      if (!Save(context, *row, outcome)) return false;
  }
  return true;
}

bool UpSyncClient::Save(const Context& context, const UpSyncItem& row, Outcome outcome) {
  // A context that finished turns any outcome transient, so a row cut off mid-call stays pending
  // and is not marked done with a cancellation error.
  if (context.Done()) outcome.transient = true;
  // Only the two columns: a replacement may have re-pointed the row meanwhile.
  UpSyncItem key;
  key.set_id(row.id());
  // Updates writes only done and last_error on the row matched by id. A failed write is only
  // logged, and the return value still follows the outcome.
  Status saved = library_.Driver().Updates(
      key, nullptr, {{"done", !outcome.transient}, {"last_error", outcome.error}});
  if (!saved)
    log::Warn(fmt::format("could not update upSyncItem {}", row.id()), {{"error", saved.error()}});
  // The warning is left out when stopping, where a pending row is expected.
  if (outcome.transient && !context.Done())
    log::Warn("the cloud library cannot be reached; the change waits for the next run",
              {{"error", outcome.error}});
  return !outcome.transient;
}

UpSyncClient::Outcome UpSyncClient::Send(const Context& context, const UpSyncItem& row) {
  switch (row.type()) {
    case library::ItemTypeArtist:
      return SendParent(context, row, kArtist);
    case library::ItemTypeAlbum:
      return SendParent(context, row, kAlbum);
    case library::ItemTypePlaylist:
      return SendParent(context, row, kPlaylist);
    case library::ItemTypeTrack:
      return SendTrack(context, row);
    case library::ItemTypePlaylistItem:
      return SendPlaylistItem(context, row);
    default:
      // Brace-initialized, so transient is false: the row is done with this error.
      return {"unknown kind of change " + std::to_string(row.type())};
  }
}

template <class Record>
std::expected<Record, UpSyncOutcome> UpSyncClient::Named(const UpSyncItem& row,
                                                         const std::string& kind) {
  // Done rather than pending, because no later run would give the row an identifier.
  if (!HasId(row.related_id())) return std::unexpected(Refused("the change names no " + kind));
  Record record;
  *record.mutable_id() = row.related_id();
  // The record is read now, so the cloud receives its current state rather than its state when the
  // row was queued.
  if (Status got = library_.Driver().Get(record); !got) {
    log::Error(fmt::format("could not get {} {} for upSync", kind, objectid::Hex(row.related_id())),
               {{"error", got.error()}});
    // A record that is gone is gone for good; a database that fails may not fail later.
    const bool gone = library_.Driver().IsNotFoundErr(got.error());
    return std::unexpected(UpSyncOutcome{got.error().message(), !gone});
  }
  return record;
}

template <class Record, class UpdateRequest, class DeleteReply>
UpSyncClient::Outcome UpSyncClient::SendParent(
    const Context& context, const UpSyncItem& row,
    const ParentTraits<Record, UpdateRequest, DeleteReply>& traits) {
  const std::string kind = traits.kind;
  const UpSyncItemOp op = row.op();
  // Artist merges, album merges and album moves each make one call, with the request decoded from
  // the row's data.
  if (op == library::UpSyncItemOpMerge || op == library::UpSyncItemOpMove) {
    if (traits.type == library::ItemTypeArtist && op == library::UpSyncItemOpMerge) {
      api::MergeRequest request;
      if (Status read = library::DecodeData(row, request); !read)
        return Refused("could not create merge artists request: " + read.error().message());
      if (auto done = api_->MergeArtists(context, request); !done)
        return Failed(done.error(), "api.MergeArtists error");
    } else if (traits.type == library::ItemTypeAlbum && op == library::UpSyncItemOpMerge) {
      api::MergeRequest request;
      if (Status read = library::DecodeData(row, request); !read)
        return Refused("could not create merge albums request: " + read.error().message());
      if (auto done = api_->MergeAlbums(context, request); !done)
        return Failed(done.error(), "api.MergeAlbums error");
    } else if (traits.type == library::ItemTypeAlbum) {
      api::MoveAlbumsRequest request;
      if (Status read = library::DecodeData(row, request); !read)
        return Refused("could not create move albums request: " + read.error().message());
      if (auto done = api_->MoveAlbums(context, request); !done)
        return Failed(done.error(), "api.MoveAlbums error");
    }
    return {};  // moves of artists, merges and moves of playlists: nothing to send
  }
  // Any other operation is refused: the row is done with the error.
  if (op != library::UpSyncItemOpCreate && op != library::UpSyncItemOpUpdate &&
      op != library::UpSyncItemOpDelete)
    return Refused("unknown operation " + std::to_string(op));
  auto record = Named<Record>(row, kind);
  if (!record) return record.error();
  // The identifier taken from the row, which Replace may have re-pointed since the row was queued,
  // and the OldId of the push below.
  const std::string hex = objectid::Hex(row.related_id());
  if (op == library::UpSyncItemOpUpdate) {
    UpdateRequest request;
    request.set_id(hex);
    *request.mutable_data() = *record;
    // Calls the traits' member pointer on the raw client. `{}` gives default call options.
    if (auto done = (api_.get()->*traits.update)(context, request, {}); !done)
      return Failed(done.error(), kind + " update request error");
    return {};
  }
  if (op == library::UpSyncItemOpDelete) {
    api::ByIdRequest request;
    request.set_id(hex);
    if (auto done = (api_.get()->*traits.remove)(context, request, {}); !done)
      return Failed(done.error(), done.error().code == StatusCode::kNotFound
                                      ? ""
                                      : kind + " delete request error");
    return {};
  }
  // The local record goes as it is, its local identifier included.
  auto created = (api_.get()->*traits.create)(context, *record, {});
  if (!created) return Failed(created.error(), traits.create_error);
  // The cloud kept the local identifier: nothing local moves and nothing is pushed.
  if (objectid::Equal(created->id(), record->id())) return {};
  // A failed replacement makes the row done with that error, and no push follows.
  if (Status replaced = Replace(record->id(), *created, traits.repoint); !replaced)
    return Refused("could not replace " + kind + ": " + replaced.error().message());
  // Tells listeners that the record has a new identifier: Type is the kind, Document is the
  // cloud's record, and OldId is the local hex.
  pusher_.Push(
      "library", "updateLibraryItem",
      {{"Type", static_cast<int>(traits.type)}, {"Document", JsonOf(*created)}, {"OldId", hex}});
  return {};
}

UpSyncClient::Outcome UpSyncClient::SendTrack(const Context& context, const UpSyncItem& row) {
  switch (row.op()) {
    case library::UpSyncItemOpCreate:  // a run sends them together (HandleTrackCreates)
      return Refused("a track create is sent with the run's others");
    case library::UpSyncItemOpUpdate: {
      auto track = Named<api::Track>(row, "track");
      if (!track) return track.error();
      api::TrackUpdateRequest request;
      request.set_id(objectid::Hex(row.related_id()));
      *request.mutable_data() = *track;
      // An empty context: last_error gets the call's message alone.
      if (auto done = api_->TrackUpdate(context, request); !done) return Failed(done.error(), "");
      return {};
    }
    case library::UpSyncItemOpDelete: {
      // Track deletes carry their identifiers in the row's data, not in related_id.
      api::ByIdsRequest request;
      if (Status read = library::DecodeData(row, request); !read)
        return Refused("could not decode upsync item data: " + read.error().message());
      if (auto done = api_->TracksDeleteById(context, request); !done)
        return Failed(done.error(), "");
      return {};
    }
    case library::UpSyncItemOpMove: {
      api::MoveTracksRequest request;  // a request of its own for each row
      if (Status read = library::DecodeData(row, request); !read)
        return Refused("could not decode upsync item data: " + read.error().message());
      if (auto done = api_->MoveTracks(context, request); !done)
        return Failed(done.error(), "api.MoveTracks error");
      return {};
    }
    default:
      return {};  // merges of tracks: nothing to send
  }
}

UpSyncClient::Outcome UpSyncClient::SendPlaylistItem(const Context& context,
                                                     const UpSyncItem& row) {
  switch (row.op()) {
    case library::UpSyncItemOpCreate: {
      // Creates carry their items in the row's data. The answer's items are matched back by
      // localId, and an item whose localId doesn't parse, or that kept its identifier, is skipped.
      api::PlaylistItemsCreateReqRes request;
      if (Status read = library::DecodeData(row, request); !read)
        return Refused("could not decode request data: " + read.error().message());
      auto created = api_->PlaylistItemsCreate(context, request);
      if (!created) return Failed(created.error(), "could not create playlist items");
      for (api::PlaylistItem& stored : *created->mutable_items()) {
        auto local = ParseId(stored.localid());
        if (!local || objectid::Equal(*local, stored.id())) continue;
        if (Status replaced = Replace<api::PlaylistItem>(*local, stored, nullptr); !replaced) {
          log::Error("could not replace playlistItem: " + objectid::Hex(*local),
                     {{"error", replaced.error()}});
          // Only this item's push is skipped. The row still ends as done.
          continue;
        }
        pusher_.Push("library", "updateLibraryItem",
                     {{"Type", static_cast<int>(library::ItemTypePlaylistItem)},
                      {"Document", JsonOf(stored)},
                      {"OldId", objectid::Hex(*local)}});
      }
      // The row is done once the call succeeds, whatever the replacements gave.
      return {};
    }
    case library::UpSyncItemOpUpdate: {
      auto item = Named<api::PlaylistItem>(row, "playlistItem");
      if (!item) return item.error();
      const std::string hex = objectid::Hex(row.related_id());
      api::PlaylistItemUpdateRequest request;
      request.set_id(hex);
      *request.mutable_data() = *item;
      if (auto done = api_->PlaylistItemUpdate(context, request); !done)
        return Failed(done.error(), "could not update playlist item");
      return {};
    }
    case library::UpSyncItemOpDelete: {
      api::ByIdsRequest request;
      // The identifiers to delete come from the row's data.
      if (Status read = library::DecodeData(row, request); !read)
        return Refused("could not decode upsync item data: " + read.error().message());
      if (auto done = api_->PlaylistItemsDeleteById(context, request); !done)
        return Failed(done.error(), done.error().code == StatusCode::kNotFound
                                        ? "could not delete playlist item"
                                        : "");
      return {};
    }
    default:
      return {};  // merges and moves of playlist items: nothing to send
  }
}

template <class Record>
Status UpSyncClient::Replace(const ObjectId& old_id, Record& fresh, Repoint repoint) {
  // Any Fail returned from the lambda becomes the transaction's result.
  return library_.Driver().Transaction([&](driver::Driver& tx) -> Status {
    Record old;
    *old.mutable_id() = old_id;
    Status had_old = tx.Get(old);
    // A not-found old record is accepted: it may already be gone. Any other error ends the
    // transaction.
    if (!had_old && !tx.IsNotFoundErr(had_old.error()))
      return Fail(had_old.error().wrap("could not look up the old item"));
    Record stored;
    *stored.mutable_id() = fresh.id();
    Status got = tx.Get(stored);
    // A not-found new record is the usual case, because the cloud's identifier is not stored yet.
    if (!got && !tx.IsNotFoundErr(got.error()))
      return Fail(got.error().wrap("could not look up the new item"));
    // Both lookups run before this delete, so the old row's values are still there for the mark
    // below.
    if (Status wiped = tx.Delete(old, nullptr); !wiped)
      return Fail(wiped.error().wrap("could not wipe old item"));
    if constexpr (std::is_same_v<Record, api::Track> || std::is_same_v<Record, api::PlaylistItem>) {
      // The cloud's "localId" names the old identifier; ours marks a downloaded file.
      fresh.set_localid(got ? stored.localid() : had_old ? old.localid() : "");
    }
    // A row that already has the new identifier is left as it is, and `fresh` is not written over
    // it.
    if (!got) {  // no row has the new identifier yet
      if (Status made = tx.Create(fresh); !made)
        return Fail(made.error().wrap("could not create new item"));
    }
    driver::Query queued;
    // Every queued row that names the old identifier, done or not, moves to the new one, so a
    // pending update or delete reaches the cloud's record. A failure here is only logged.
    queued.where = {driver::Where("related_id", driver::FieldOpEq, old_id)};
    if (Status moved =
            tx.Updates(UpSyncItem::default_instance(), &queued, {{"related_id", fresh.id()}});
        !moved)
      log::Warn("could not update UpSyncItem related_id: " + moved.error().message());
    if (repoint) {
      // A Library over the transaction's driver, so the children move inside the same transaction.
      const library::Library in_transaction(tx);
      if (Status children = (in_transaction.*repoint)(old_id, fresh.id()); !children)
        return Fail(children.error().wrap("could not move the children to the new identifier"));
    }
    return {};
  });
}

}  // namespace pellar::dbsync
