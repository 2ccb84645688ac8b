// The change stream: each change of the cloud library as it happens, applied in stream order.

#include <fmt/format.h>

#include "db/sync/down_sync_client.h"
#include "lib/log/log.h"
#include "lib/thread/mutex.h"
#include "services/api/v1/json.h"
#include "services/library/v1/document.h"

namespace pellar::dbsync {

namespace api = ::api::v1;
using ::library::v1::ChangeEvent;

DownSyncClient::DownSyncClient(std::shared_ptr<grpc::Connection> connection,
                               syncdata::Store& cursors, library::Library library,
                               interfaces::Pusher& pusher, PullOptions options)
    : api_(apiv1::NewServiceClient(connection)),
      events_(libraryv1::NewServiceClient(connection)),
      cursors_(cursors),
      library_(library.NotUpSyncing()),
      pusher_(pusher),
      options_(options) {}

std::string DownSyncClient::ResumeToken() const {
  thread::ReaderLock lock(mutex_);
  return resume_token_;
}

void DownSyncClient::SetResumeToken(std::string token) {
  thread::WriterLock lock(mutex_);
  resume_token_ = std::move(token);
}

Status DownSyncClient::ListenForUpdates(const Context& context, int* received) {
  ::library::v1::ChangeEventRequest request;
  request.set_resumetoken(ResumeToken());
  auto stream = events_->ChangeEvents(context, request);
  if (!stream) return Fail(stream.error().ToError());
  struct CloseSend {
    libraryv1::ChangeEventsStream& stream;
    ~CloseSend() { stream.CloseSend(); }
  } close{**stream};
  struct FlushCursors {
    syncdata::Store& cursors;
    ~FlushCursors() {
      if (Status flushed = cursors.Flush(); !flushed)
        log::Error("could not write the sync cursors", {{"error", flushed.error()}});
    }
  } flush{cursors_};
  for (;;) {
    if (context.Done()) return {};
    auto event = (*stream)->Recv();
    if (!event) {
      if (context.Done()) return {};
      return Fail(event.error().ToError().wrap("could not receive ChangeEvent"));
    }
    if (!*event) return {};  // the service ended the stream
    if (received) ++*received;
    ProcessEvent(context, **event);
  }
}

// Outside the anonymous namespace: the client's member templates capture them.
struct Names {
  const char* kind;    // in the messages
  const char* plural;  // of the delete message
};

namespace {

template <class Record>
Names NamesOf() {
  if constexpr (std::is_same_v<Record, api::Artist>) return {"artist", "artist"};
  if constexpr (std::is_same_v<Record, api::Album>) return {"album", "album"};
  if constexpr (std::is_same_v<Record, api::Track>) return {"track", "tracks"};
  if constexpr (std::is_same_v<Record, api::Playlist>) return {"playlist", "playlist"};
  return {"playlistItem", "playlistItem"};
}

// The parent column and value of the duplicate check; none for artists and playlists.
template <class Record>
std::optional<driver::QueryWhere> ParentCondition(const Record& record) {
  if constexpr (std::is_same_v<Record, api::Album>)
    return driver::Where("artistId", driver::FieldOpEq, record.artistid());
  if constexpr (std::is_same_v<Record, api::Track>)
    return driver::Where("albumId", driver::FieldOpEq, record.albumid());
  if constexpr (std::is_same_v<Record, api::PlaylistItem>)
    return driver::Where("playlistId", driver::FieldOpEq, record.playlistid());
  return std::nullopt;
}

// The write of one change inside its transaction; false when an insert was dropped as a
// duplicate of a live record (nothing written, no cursor moved).
template <class Record>
Result<bool> Write(driver::Driver& tx, const std::string& op, Record& record) {
  const Names names = NamesOf<Record>();
  if (op == "delete") {
    Record key;
    *key.mutable_id() = record.id();
    if (Status deleted = tx.Delete(key, nullptr); !deleted)
      return Fail(deleted.error().wrap(
          fmt::format("[DownSyncClient.listener] could not delete {}", names.plural)));
    return true;
  }
  if constexpr (std::is_same_v<Record, api::Track> || std::is_same_v<Record, api::PlaylistItem>) {
    // The mark of a downloaded file is local: the stored row keeps its own, a new row has
    // none, whatever the cloud's "localId" holds.
    Record stored;
    *stored.mutable_id() = record.id();
    record.set_localid(tx.Get(stored) ? stored.localid() : "");
  }
  if (op == "insert") {
    driver::Query query;
    query.where = {driver::Where("isDeleted", driver::FieldOpNotEq, true),
                   driver::Where("normalizedName", driver::FieldOpEq, record.normalizedname())};
    if (auto parent = ParentCondition(record)) query.where.push_back(std::move(*parent));
    // A failed count lets the insert go on.
    if (auto count = tx.Count(Record::default_instance(), &query); count && *count > 0)
      return false;
    if (Status created = tx.Create(record); !created)
      return Fail(created.error().wrap(
          fmt::format("[DownSyncClient.listener] could not create {}", names.kind)));
    return true;
  }
  if (Status saved = tx.Save(record); !saved)
    return Fail(
        saved.error().wrap(fmt::format("[DownSyncClient.listener] could not save {}", names.kind)));
  return true;
}

}  // namespace

template <class Record>
void DownSyncClient::ApplyEvent(const Context& context, const ChangeEvent& event,
                                int cursor_index) {
  const Names names = NamesOf<Record>();
  auto failed = [&](const Error& error) {
    log::Error(fmt::format("could not process change event for {} '{}'", names.kind,
                           objectid::Hex(event.documentid())),
               {{"error", error}});
    // Later events of this kind must not move its cursor past this one.
    cursor_held_[cursor_index] = true;
  };
  auto document = libraryv1::UnpackDocument(event);
  if (!document || !std::holds_alternative<Record>(*document)) {
    failed((document ? Error("another kind of record") : document.error())
               .wrap(fmt::format("could not unmarshal fullDocument into {}", names.kind)));
    return;
  }
  Record record = std::move(std::get<Record>(*document));
  if (context.Done()) return;  // a stopped run writes nothing more
  bool written = false;
  Status applied = library_.Driver().Transaction([&](driver::Driver& tx) -> Status {
    auto wrote = Write(tx, event.operationtype(), record);
    if (!wrote) return Fail(wrote.error());
    written = *wrote;
    return {};
  });
  if (!applied) {
    failed(applied.error());
    return;
  }
  if (written) MoveCursor(context, cursor_index, record.lastmodified(), true);
  auto json = pellar::api::MarshalDocument(record);
  pusher_.Push("library", "updateLibraryItem",
               {{"Type", static_cast<int>(event.documenttype())},
                {"Document", json ? *json : nlohmann::ordered_json()},
                {"OldId", nullptr}});
  SetResumeToken(event.resumetoken());
}

void DownSyncClient::ProcessEvent(const Context& context, const ChangeEvent& event) {
  switch (event.documenttype()) {
    case ::library::v1::artist:
      return ApplyEvent<api::Artist>(context, event, 0);
    case ::library::v1::album:
      return ApplyEvent<api::Album>(context, event, 1);
    case ::library::v1::track:
      return ApplyEvent<api::Track>(context, event, 2);
    case ::library::v1::playlist:
      return ApplyEvent<api::Playlist>(context, event, 3);
    case ::library::v1::playlistItem:
      return ApplyEvent<api::PlaylistItem>(context, event, 4);
    default:
      // A kind we do not keep: told to the interface, and passed over.
      pusher_.Push("library", "updateLibraryItem",
                   {{"Type", static_cast<int>(event.documenttype())},
                    {"Document", nullptr},
                    {"OldId", nullptr}});
      SetResumeToken(event.resumetoken());
  }
}

}  // namespace pellar::dbsync
