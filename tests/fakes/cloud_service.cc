/*
 * Runs an in-process gRPC service that keeps five record kinds (artists, albums, tracks,
 * playlists, playlist items) in one Store, keyed by message descriptor and hex id, answers the
 * unary api.v1 methods and streams library.v1 change events. Every change goes through Save or
 * Announce, which appends a ChangeEvent to the history with a resume token equal to its 1-based
 * position and wakes waiters on `changed`; the history length also serves as the version that
 * invalidates the cached orderings. When asked, it keeps parents' child counts in step, and those
 * count changes are themselves update events. State and Restore carry the history as JSON so
 * another instance can replay it; the destructor stops the server first because handlers refer to
 * the store.
 */
#include "fakes/cloud_service.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/time_util.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <tuple>
#include <utility>

#include "lib/decode/decode.h"
#include "lib/thread/mutex.h"
#include "services/api/protojson/protojson.h"

namespace pellar::fakes {

using google::protobuf::Descriptor;
using google::protobuf::Message;
using grpc::StatusCode;
using ObjectId = ::qozcloud::protobuf::ObjectId;
namespace api = ::api::v1;
namespace lib = ::library::v1;

namespace {

// Record fields by name, so one store serves the five kinds.
const google::protobuf::FieldDescriptor* FieldOf(const Message& m, const char* name) {
  return m.GetDescriptor()->FindFieldByName(name);
}
// A kind without the field gives an empty ObjectId; SetIdField likewise does nothing for a missing
// field.
ObjectId IdField(const Message& m, const char* name) {
  auto* f = FieldOf(m, name);
  ObjectId id;
  if (f) id.CopyFrom(m.GetReflection()->GetMessage(m, f));
  return id;
}
void SetIdField(Message& m, const char* name, const ObjectId& id) {
  if (auto* f = FieldOf(m, name)) m.GetReflection()->MutableMessage(&m, f)->CopyFrom(id);
}
// The hex of "id" is the key under which Store keeps a record.
std::string IdHex(const Message& m) { return objectid::Hex(IdField(m, "id")); }
uint64_t LastModified(const Message& m) {
  return m.GetReflection()->GetUInt64(m, FieldOf(m, "lastModified"));
}
// The flag is a wrapper message; its bool sits in the field "v".
bool IsDeleted(const Message& m) {
  auto* f = FieldOf(m, "isDeleted");
  const auto& flag = m.GetReflection()->GetMessage(m, f);
  return flag.GetReflection()->GetBool(flag, flag.GetDescriptor()->FindFieldByName("v"));
}
// lastModified is always set, the deleted flag only when given, so updates leave the flag as the
// record had it.
void Stamp(Message& m, uint64_t time, std::optional<bool> deleted = std::nullopt) {
  m.GetReflection()->SetUInt64(&m, FieldOf(m, "lastModified"), time);
  if (deleted) {
    Message* flag = m.GetReflection()->MutableMessage(&m, FieldOf(m, "isDeleted"));
    flag->GetReflection()->SetBool(flag, flag->GetDescriptor()->FindFieldByName("v"), *deleted);
  }
}

struct Kind {
  lib::DocumentType type;
  const char* collection;
};
// Anything not among the first four is taken as a playlist item, so only the five kinds may be
// passed.
Kind KindOf(const Descriptor& d) {
  if (&d == api::Artist::descriptor()) return {lib::artist, "artists"};
  if (&d == api::Album::descriptor()) return {lib::album, "albums"};
  if (&d == api::Track::descriptor()) return {lib::track, "tracks"};
  if (&d == api::Playlist::descriptor()) return {lib::playlist, "playlists"};
  return {lib::playlistItem, "playlistItems"};
}

// The sequence as eight big-endian bytes: for 3 that is seven zero bytes then 0x03, and Sequence
// turns it back into 3, so a stream resumed with it starts at history index 3, after the third
// event.
std::string Token(uint64_t sequence) {
  std::string token(8, '\0');
  for (int i = 0; i < 8; ++i) token[i] = static_cast<char>(sequence >> (8 * (7 - i)));
  return token;
}
uint64_t Sequence(const std::string& token) {
  if (token.size() != 8) return 0;  // none, or not ours: from the start
  uint64_t v = 0;
  for (char c : token) v = v << 8 | static_cast<uint8_t>(c);
  return v;
}

// The kind of a collection's records; null for none of the five.
const Descriptor* KindNamed(const std::string& collection) {
  for (const Descriptor* d :
       {api::Artist::descriptor(), api::Album::descriptor(), api::Track::descriptor(),
        api::Playlist::descriptor(), api::PlaylistItem::descriptor()})
    if (collection == KindOf(*d).collection) return d;
  return nullptr;
}

grpc::CallError NotFound() { return {StatusCode::kNotFound, "record not found"}; }

// The query documents the library sync sends: {"lastModified": {"$gt": t}}
// or {"isDeleted": false}, ordered by lastModified.
bool Matches(const Message& row, const google::protobuf::Struct& where) {
  // Only "lastModified" with "$gt" and "isDeleted" are checked; any other key matches every row.
  // The time is compared as a double because Struct numbers are doubles.
  for (const auto& [key, value] : where.fields()) {
    if (key == "lastModified" && value.has_struct_value()) {
      auto gt = value.struct_value().fields().find("$gt");
      if (gt != value.struct_value().fields().end() &&
          !(static_cast<double>(LastModified(row)) > gt->second.number_value()))
        return false;
    } else if (key == "isDeleted" && IsDeleted(row) != value.bool_value()) {
      return false;
    }
  }
  return true;
}

// One change of the history as State keeps it; `record` is null for a hand-made event that
// carries none of the five kinds.
struct KeptChange {
  std::string operation;
  std::string collection;
  int document_type = 0;
  nlohmann::json record;
};
PELLAR_FIELDS(KeptChange, operation, collection, document_type, record);

}  // namespace

// All fields share one mutex. rows owns the records; the two caches hold raw pointers into it,
// valid only until the next change, which always lengthens the history and so forces a rebuild.
struct FakeCloud::Store {
  mutable thread::Mutex mutex;
  thread::CondVar changed;
  std::map<const Descriptor*, std::map<std::string, std::unique_ptr<Message>>> rows
      GUARDED_BY(mutex);
  std::vector<lib::ChangeEvent> history GUARDED_BY(mutex);
  // The last lastModified handed out or taken from a stored record; Tick stays above it.
  uint64_t clock GUARDED_BY(mutex) = 0;
  // When on, Create replaces even an id the client sent.
  bool assign_new_ids GUARDED_BY(mutex) = false;
  bool keep_counts GUARDED_BY(mutex) = false;
  // Change streams remember these counters when they start and react when either has grown since.
  int ends GUARDED_BY(mutex) = 0;
  int breaks GUARDED_BY(mutex) = 0;
  int open_streams GUARDED_BY(mutex) = 0;

  // operator[] makes an empty map for a kind on first use, so lookups of an unseen kind are fine.
  std::map<std::string, std::unique_ptr<Message>>& Of(const Descriptor* d) REQUIRES(mutex) {
    return rows[d];
  }

  // The rows of a kind in lastModified order (ties in identifier order), as a server's index
  // would give them: rebuilt after a change, which every change announces in the history.
  const std::vector<const Message*>& ByLastModified(const Descriptor* d) REQUIRES(mutex) {
    auto& [version, ordered] = by_last_modified[d];
    // Rebuilt when the history has grown since the last build or the row count differs from the
    // cached list.
    if (version != history.size() || ordered.size() != Of(d).size()) {
      // Ties keep identifier order (the map's) through the position.
      std::vector<std::tuple<uint64_t, size_t, const Message*>> keyed;
      for (const auto& [hex, row] : Of(d))
        keyed.emplace_back(LastModified(*row), keyed.size(), row.get());
      std::sort(keyed.begin(), keyed.end());
      ordered.clear();
      for (const auto& [time, position, row] : keyed) ordered.push_back(row);
      version = history.size();
    }
    return ordered;
  }
  std::map<const Descriptor*, std::pair<size_t, std::vector<const Message*>>> by_last_modified
      GUARDED_BY(mutex);

  // The rows of a kind that match `where`, in lastModified order, kept until the next change
  // so that the pages of one query are served without passing over the rows before them.
  const std::vector<const Message*>& Matching(const Descriptor* d,
                                              const google::protobuf::Struct& where)
      REQUIRES(mutex) {
    const std::vector<const Message*>& ordered = ByLastModified(d);
    std::string key;
    {
      google::protobuf::io::StringOutputStream bytes(&key);
      google::protobuf::io::CodedOutputStream out(&bytes);
      // Deterministic bytes make the same query give the same cache key each time.
      out.SetSerializationDeterministic(true);
      where.SerializeToCodedStream(&out);
    }
    // operator[] makes a new entry with version 0; storing history size plus one means an entry is
    // built even while the history is empty (0 differs from 1).
    auto& [version, rows] = matching[{d, key}];
    if (version != history.size() + 1) {  // 0: never built
      rows.clear();
      for (const Message* row : ordered)
        if (Matches(*row, where)) rows.push_back(row);
      version = history.size() + 1;
    }
    return rows;
  }
  std::map<std::pair<const Descriptor*, std::string>,
           std::pair<size_t, std::vector<const Message*>>>
      matching GUARDED_BY(mutex);

  // A lastModified later than every earlier one.
  uint64_t Tick() REQUIRES(mutex) {
    // Wall-clock milliseconds, but at least one above the last value: with clock 1000 and now 1000
    // it gives 1001, so two changes in the same millisecond still order. A clock raised by Put or
    // Restore beyond now keeps counting from there.
    auto now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
    clock = std::max(clock + 1, now);
    return clock;
  }

  void Announce(const Message& record, const std::string& operation) REQUIRES(mutex) {
    const Kind kind = KindOf(*record.GetDescriptor());
    // The event carries the whole record packed in an Any, and its resume token is its 1-based
    // position, which Sequence reads back when a stream resumes.
    lib::ChangeEvent& event = history.emplace_back();
    event.set_operationtype(operation);
    event.set_collection(kind.collection);
    event.set_documenttype(kind.type);
    event.mutable_documentid()->CopyFrom(IdField(record, "id"));
    event.mutable_fulldocument()->PackFrom(record);
    event.set_resumetoken(Token(history.size()));
    changed.NotifyAll();
    // Follow runs after the event is appended, so count updates it causes come after the change
    // that caused them.
    if (keep_counts) Follow(record);
  }

  // The counts the service keeps: "tracksCount" of albums and "albumsCount" of artists, their
  // live records. A count that changes is an update of its record.
  struct CountLink {
    const Descriptor* parent;
    const Descriptor* child;
    const char* link;
    const char* count_field;
  };
  static constexpr int kCountLinks = 2;
  // Tracks are counted into their album's tracksCount through albumId, albums into their artist's
  // albumsCount through artistId.
  static std::array<CountLink, kCountLinks> CountLinks() {
    return {{{api::Album::descriptor(), api::Track::descriptor(), "albumId", "tracksCount"},
             {api::Artist::descriptor(), api::Album::descriptor(), "artistId", "albumsCount"}}};
  }
  // Per link: the parent each child is counted under ("" for none: deleted or unlinked), and
  // each parent's live children. Kept as the records change, so that a change costs only the
  // records it touches.
  std::array<std::map<std::string, std::string>, kCountLinks> counted_under GUARDED_BY(mutex);
  std::array<std::map<std::string, uint32_t>, kCountLinks> live_children GUARDED_BY(mutex);

  // Counts every record again (when counts start to be kept).
  void Recount() REQUIRES(mutex) {
    // The first pass rebuilds both maps from every child: an album with live track t1 and deleted
    // track t2 gets live_children 1, with t1 under the album and t2 under "". The second pass then
    // sets every parent's stored count, announcing each one that changes.
    const auto links = CountLinks();
    for (int i = 0; i < kCountLinks; ++i) {
      counted_under[i].clear();
      live_children[i].clear();
      for (const auto& [hex, row] : Of(links[i].child)) {
        std::string parent = IsDeleted(*row) ? "" : objectid::Hex(IdField(*row, links[i].link));
        if (!parent.empty()) ++live_children[i][parent];
        counted_under[i][hex] = std::move(parent);
      }
    }
    for (int i = 0; i < kCountLinks; ++i) {
      std::vector<std::string> parents;
      for (const auto& [hex, row] : Of(links[i].parent)) parents.push_back(hex);
      for (const std::string& hex : parents) SetCount(i, hex);
    }
  }

  // Moves a changed record's count to the parent it has now, and puts a changed parent's
  // count right.
  void Follow(const Message& record) REQUIRES(mutex) {
    // An album is a parent of link 0 and a child of link 1, so both branches may run for one
    // record. When SetCount announces a parent, Follow runs again for it; the parent's count is
    // then right and SetCount returns without announcing, which ends the chain.
    const auto links = CountLinks();
    const std::string hex = IdHex(record);
    for (int i = 0; i < kCountLinks; ++i) {
      if (record.GetDescriptor() == links[i].parent) SetCount(i, hex);
      if (record.GetDescriptor() != links[i].child) continue;
      std::string now = IsDeleted(record) ? "" : objectid::Hex(IdField(record, links[i].link));
      std::string& counted = counted_under[i][hex];
      if (counted == now) continue;
      // Moving a live track from album A to B: A loses one, B gains one, and both have their
      // stored count set; deleting it moves it to "", so only A changes.
      const std::string before = std::exchange(counted, now);
      if (!before.empty()) --live_children[i][before];
      if (!now.empty()) ++live_children[i][now];
      if (!before.empty()) SetCount(i, before);
      if (!now.empty()) SetCount(i, now);
    }
  }

  void SetCount(int link, const std::string& parent_hex) REQUIRES(mutex) {
    Message* parent = Find(CountLinks()[link].parent, parent_hex);
    // A parent not yet stored is skipped, but its count stays in live_children and is applied when
    // it is created, since its creation is announced and followed.
    if (!parent) return;
    const auto* field = FieldOf(*parent, CountLinks()[link].count_field);
    const auto found = live_children[link].find(parent_hex);
    const uint32_t count = found == live_children[link].end() ? 0 : found->second;
    // An unchanged count neither stamps nor announces, so a change that does not move a count adds
    // no events.
    if (parent->GetReflection()->GetUInt32(*parent, field) == count) return;
    parent->GetReflection()->SetUInt32(parent, field, count);
    Stamp(*parent, Tick());
    Announce(*parent, "update");
  }

  void Save(const Message& record, const std::string& operation) REQUIRES(mutex) {
    // The stored record becomes a fresh copy; reset frees the old one, which a cache may still
    // point to until Announce lengthens the history.
    Of(record.GetDescriptor())[IdHex(record)].reset(record.New());
    Of(record.GetDescriptor())[IdHex(record)]->CopyFrom(record);
    Announce(record, operation);
  }

  Message* Find(const Descriptor* d, const std::string& hex) REQUIRES(mutex) {
    auto& rows = Of(d);
    auto it = rows.find(hex);
    return it == rows.end() ? nullptr : it->second.get();
  }

  // Stores a record sent for creation; gives it as stored.
  template <class Record>
  Record Create(Record record) REQUIRES(mutex) {
    // A new id when asked for, or when the client sent none; the record is always stamped now and
    // live, and announced as an insert.
    if (assign_new_ids || record.id().id().empty())
      record.mutable_id()->CopyFrom(objectid::FromOid(objectid::NewOid()));
    Stamp(record, Tick(), false);
    Save(record, "insert");
    return record;
  }

  // Changes a field of every record of kind `d` whose `field` is `from`.
  void Repoint(const Descriptor* d, const char* field, const ObjectId& from, const ObjectId& to)
      REQUIRES(mutex) {
    // Every matching row gets its own tick and update event, in id order.
    for (auto& [hex, row] : Of(d)) {
      if (!objectid::Equal(IdField(*row, field), from)) continue;
      SetIdField(*row, field, to);
      Stamp(*row, Tick());
      Announce(*row, "update");
    }
  }

  // Points `field` of the records named by `ids` at `to`.
  template <class Ids>
  void Move(const Descriptor* d, const Ids& ids, const char* field, const ObjectId& to)
      REQUIRES(mutex) {
    for (const auto& id : ids)
      if (Message* row = Find(d, objectid::Hex(id))) {
        SetIdField(*row, field, to);
        Stamp(*row, Tick());
        Announce(*row, "update");
      }
  }

  // Deleting only flags the row; it stays stored, is stamped and announced as "delete". False only
  // for an unknown id; deleting again announces again.
  bool Delete(const Descriptor* d, const std::string& hex) REQUIRES(mutex) {
    Message* row = Find(d, hex);
    if (!row) return false;
    Stamp(*row, Tick(), true);
    Announce(*row, "delete");
    return true;
  }
};

namespace {

// Registers a unary method that parses its request and answers fn's result.
template <class Request, class Reply, class Fn>
void Unary(GrpcServer& server, const std::string& method, Fn fn) {
  // A request that does not parse ends with INVALID_ARGUMENT; an error result ends with its own
  // code and message; otherwise the serialized reply is sent.
  server.Handle("/api.v1.Service/" + method, [fn](ServerCall& call) {
    Request request;
    if (!request.ParseFromString(call.request())) {
      call.Finish(StatusCode::kInvalidArgument, "could not parse the request");
      return;
    }
    grpc::CallResult<Reply> reply = fn(request);
    if (!reply) {
      call.Finish(reply.error().code, reply.error().message);
      return;
    }
    call.Send(reply->SerializeAsString());
  });
}

// The order asked for, as the service takes it: {"lastModified": -1} newest first; 1, or no
// order, oldest first.
bool NewestFirst(const api::FindRequest& request) {
  // {"lastModified": -1} gives true; 1, 0 or no "lastModified" key gives false.
  const auto& fields = request.order().fields();
  auto by_time = fields.find("lastModified");
  return by_time != fields.end() && by_time->second.number_value() < 0;
}

template <class Record, class Response>
Response FindIn(FakeCloud::Store& store, const api::FindRequest& request) REQUIRES(store.mutex) {
  Response response;
  // The pages come from the cached match list, so a query paged with skip sees the same rows until
  // something changes.
  const auto& rows = store.Matching(Record::descriptor(), request.where());
  const bool newest_first = NewestFirst(request);
  // skip and limit count positions from the requested end: with five rows, newest first, skip 1
  // and limit 2 give positions 1 and 2, which are rows[3] and rows[2]. A limit of 0 means no
  // limit, and a skip past the end gives nothing.
  const size_t begin = std::min<size_t>(request.skip(), rows.size());
  const size_t end =
      request.limit() ? std::min<size_t>(begin + request.limit(), rows.size()) : rows.size();
  for (size_t i = begin; i < end; ++i)
    response.add_items()->CopyFrom(*rows[newest_first ? rows.size() - 1 - i : i]);
  return response;
}

uint32_t CountAfter(FakeCloud::Store& store, const Descriptor* d, bool has_time,
                    const google::protobuf::Timestamp& time) REQUIRES(store.mutex) {
  const uint64_t ms = google::protobuf::util::TimeUtil::TimestampToMilliseconds(time);
  uint32_t n = 0;
  // Deleted rows are counted too; without a time every row of the kind counts, with one only those
  // strictly later in milliseconds.
  for (const auto& [hex, row] : store.Of(d))
    if (!has_time || LastModified(*row) > ms) ++n;
  return n;
}

}  // namespace

Result<std::unique_ptr<FakeCloud>> FakeCloud::Start(uint16_t port) {
  // The server is made before the object; Register then attaches handlers that reach the store
  // through references.
  auto server = GrpcServer::Start({.port = port});
  if (!server) return Fail(server.error());
  std::unique_ptr<FakeCloud> cloud(new FakeCloud);
  cloud->server_ = std::move(*server);
  cloud->store_ = std::make_unique<Store>();
  cloud->Register();
  return cloud;
}

FakeCloud::~FakeCloud() { server_->Stop(); }  // handlers use the store

void FakeCloud::Put(const Message& record) {
  thread::MutexLock lock(store_->mutex);
  // The record is kept exactly as given, with its own lastModified and no stamp; the clock is
  // raised to it so later ticks stay ahead.
  store_->clock = std::max(store_->clock, LastModified(record));
  const bool stored = store_->Find(record.GetDescriptor(), IdHex(record)) != nullptr;
  store_->Save(record, stored ? "update" : "insert");
}

std::vector<std::unique_ptr<Message>> FakeCloud::AllOf(const Descriptor& type) const {
  thread::MutexLock lock(store_->mutex);
  std::vector<std::unique_ptr<Message>> out;
  // Deleted records are included, and each is a copy the caller owns.
  for (const auto& [hex, row] : store_->rows[&type]) {
    out.emplace_back(row->New());
    out.back()->CopyFrom(*row);
  }
  return out;
}

Result<nlohmann::json> FakeCloud::State() const {
  thread::MutexLock lock(store_->mutex);
  std::vector<KeptChange> changes;
  // Each event keeps its operation, collection and type. The record is kept only when the
  // collection names one of the five kinds and the Any unpacks; otherwise it stays null. Resume
  // tokens are not kept, because Restore rebuilds them from each event's position.
  for (const lib::ChangeEvent& event : store_->history) {
    KeptChange& change = changes.emplace_back(KeptChange{.operation = event.operationtype(),
                                                         .collection = event.collection(),
                                                         .document_type = event.documenttype()});
    const Descriptor* kind = KindNamed(event.collection());
    if (!kind) continue;
    std::unique_ptr<Message> record(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(kind)->New());
    if (!event.fulldocument().UnpackTo(record.get())) continue;
    auto text = protojson::Write(*record);
    if (!text)
      return Fail(text.error().wrap("could not keep change " + std::to_string(changes.size())));
    change.record = nlohmann::json::parse(*text);
  }
  return decode::Encode(changes);
}

Status FakeCloud::Restore(const nlohmann::json& state) {
  std::vector<KeptChange> changes;
  if (Status read = decode::Decode(state, changes); !read)
    return Fail(read.error().wrap("could not read the cloud library's changes"));
  thread::MutexLock lock(store_->mutex);
  // Only an empty history is accepted, so that each replayed event lands at the position its
  // resume token names.
  if (!store_->history.empty()) return Fail("the cloud library holds changes already");
  // The history holds the count changes already: replayed, they are not counted again.
  const bool keep_counts = std::exchange(store_->keep_counts, false);
  for (const KeptChange& change : changes) {
    const std::string where = "change " + std::to_string(store_->history.size() + 1);
    const Descriptor* kind = KindNamed(change.collection);
    // Events without a record are appended as they are and leave the rows untouched.
    if (!kind || change.record.is_null()) {
      lib::ChangeEvent& event = store_->history.emplace_back();
      event.set_operationtype(change.operation);
      event.set_collection(change.collection);
      event.set_documenttype(static_cast<lib::DocumentType>(change.document_type));
      event.set_resumetoken(Token(store_->history.size()));
      continue;
    }
    std::unique_ptr<Message> record(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(kind)->New());
    if (Status read = protojson::Read(change.record, *record); !read) {
      // The flag is put back on failure, but the changes already replayed stay in the store.
      store_->keep_counts = keep_counts;
      return Fail(read.error().wrap("could not read " + where));
    }
    store_->clock = std::max(store_->clock, LastModified(*record));
    // Save announces the change again, so the rebuilt history has the same length and order as the
    // one State wrote.
    store_->Save(*record, change.operation);
  }
  store_->keep_counts = keep_counts;
  // Counts are worked out once from the replayed rows, which announces only parents whose stored
  // counts differ.
  if (keep_counts) store_->Recount();
  return {};
}

void FakeCloud::KeepCounts(bool on) {
  thread::MutexLock lock(store_->mutex);
  store_->keep_counts = on;
  // Turning counts on may at once produce update events for parents whose stored counts are wrong;
  // turning them off leaves the stored counts as they are.
  if (on) store_->Recount();
}

void FakeCloud::AssignNewIds(bool on) {
  thread::MutexLock lock(store_->mutex);
  store_->assign_new_ids = on;
}

// The event goes into the history without touching any row; its resume token is whatever the
// caller put in it.
void FakeCloud::Publish(lib::ChangeEvent event) {
  thread::MutexLock lock(store_->mutex);
  store_->history.push_back(std::move(event));
  store_->changed.NotifyAll();
}

bool FakeCloud::WaitForChangeStreams(int count, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  thread::MutexLock lock(store_->mutex);
  // The loop ends once enough streams are open or WaitUntil returns false at the deadline; the
  // count is then checked a last time.
  while (store_->open_streams < count && store_->changed.WaitUntil(store_->mutex, until)) {
  }
  return store_->open_streams >= count;
}

void FakeCloud::EndChangeStreams() {
  thread::MutexLock lock(store_->mutex);
  // Streams open now send what is pending and return; streams opened later compare against the new
  // value and are unaffected.
  ++store_->ends;
  store_->changed.NotifyAll();
}

void FakeCloud::BreakChangeStreams() {
  thread::MutexLock lock(store_->mutex);
  // Streams open now reset their calls without sending what is pending.
  ++store_->breaks;
  store_->changed.NotifyAll();
}

void FakeCloud::Register() {
  // The inner handlers capture the Store by reference; the outer lambdas only run inside Register,
  // so their references to these locals never outlive it.
  Store& s = *store_;
  GrpcServer& g = *server_;
  using Lock = thread::MutexLock;

  auto find = [&]<class Record, class Response>(const char* method) {
    Unary<api::FindRequest, Response>(g, method, [&s](const api::FindRequest& r) {
      Lock lock(s.mutex);
      return grpc::CallResult<Response>(FindIn<Record, Response>(s, r));
    });
  };
  auto create = [&]<class Record>(const char* method) {
    Unary<Record, Record>(g, method, [&s](const Record& r) {
      Lock lock(s.mutex);
      return grpc::CallResult<Record>(s.Create(r));
    });
  };
  auto update = [&]<class Record, class Request>(const char* method) {
    Unary<Request, Record>(g, method, [&s](const Request& r) -> grpc::CallResult<Record> {
      Lock lock(s.mutex);
      // The request's id is the hex key; an unknown id answers NOT_FOUND. The record is replaced
      // by the sent data with a new tick, and its deleted flag is whatever the data carries, since
      // Stamp is not given one.
      Message* stored = s.Find(Record::descriptor(), r.id());
      if (!stored) return std::unexpected(NotFound());
      Record record = r.data();
      record.mutable_id()->CopyFrom(IdField(*stored, "id"));  // the record keeps its key
      Stamp(record, s.Tick());
      s.Of(Record::descriptor()).erase(r.id());
      s.Save(record, "update");
      return record;
    });
  };
  auto delete_one = [&]<class Record, class Reply>(const char* method) {
    Unary<api::ByIdRequest, Reply>(g, method,
                                   [&s](const api::ByIdRequest& r) -> grpc::CallResult<Reply> {
                                     Lock lock(s.mutex);
                                     // An unknown id answers NOT_FOUND here, while delete_many
                                     // passes over unknown ids.
                                     if (!s.Delete(Record::descriptor(), r.id()))
                                       return std::unexpected(NotFound());
                                     return Reply();
                                   });
  };
  auto delete_many = [&]<class Record, class Reply>(const char* method) {
    Unary<api::ByIdsRequest, Reply>(g, method, [&s](const api::ByIdsRequest& r) {
      Lock lock(s.mutex);
      for (const auto& id : r.ids()) s.Delete(Record::descriptor(), id);
      return grpc::CallResult<Reply>(Reply());
    });
  };

  // In the service's own order.
  find.operator()<api::Album, api::AlbumFindResponse>("AlbumFind");
  create.operator()<api::Album>("AlbumCreate");
  update.operator()<api::Album, api::AlbumUpdateRequest>("AlbumUpdate");
  delete_one.operator()<api::Album, api::DeleteResponse>("AlbumDeleteById");
  Unary<api::MergeRequest, api::Empty>(g, "MergeAlbums", [&s](const api::MergeRequest& r) {
    Lock lock(s.mutex);
    // The tracks are repointed before the album is deleted, so their update events come before the
    // album's delete event.
    s.Repoint(api::Track::descriptor(), "albumId", r.from(), r.to());
    s.Delete(api::Album::descriptor(), objectid::Hex(r.from()));
    return grpc::CallResult<api::Empty>();
  });
  Unary<api::MoveAlbumsRequest, api::Empty>(g, "MoveAlbums", [&s](const api::MoveAlbumsRequest& r) {
    Lock lock(s.mutex);
    // Albums are moved by the destination artist's id; unknown album ids are skipped.
    s.Move(api::Album::descriptor(), r.albumsids(), "artistId", r.dstartist().id());
    return grpc::CallResult<api::Empty>();
  });
  find.operator()<api::Artist, api::ArtistFindResponse>("ArtistFind");
  create.operator()<api::Artist>("ArtistCreate");
  update.operator()<api::Artist, api::ArtistUpdateRequest>("ArtistUpdate");
  delete_one.operator()<api::Artist, api::Empty>("ArtistDeleteById");
  Unary<api::MergeRequest, api::Empty>(g, "MergeArtists", [&s](const api::MergeRequest& r) {
    Lock lock(s.mutex);
    s.Repoint(api::Album::descriptor(), "artistId", r.from(), r.to());
    s.Delete(api::Artist::descriptor(), objectid::Hex(r.from()));
    return grpc::CallResult<api::Empty>();
  });
  find.operator()<api::PlaylistItem, api::PlaylistItemFindResponse>("PlaylistItemFind");
  Unary<api::PlaylistItemsCreateReqRes, api::PlaylistItemsCreateReqRes>(
      g, "PlaylistItemsCreate", [&s](const api::PlaylistItemsCreateReqRes& r) {
        Lock lock(s.mutex);
        api::PlaylistItemsCreateReqRes reply;
        reply.mutable_playlist()->CopyFrom(r.playlist());
        for (const auto& item : r.items()) {
          api::PlaylistItem stored = item;
          // localid holds the hex of the id the client sent, set before Create may replace the id,
          // so the reply links each client id to the stored one.
          stored.set_localid(objectid::Hex(item.id()));
          reply.add_items()->CopyFrom(s.Create(stored));
        }
        return grpc::CallResult<api::PlaylistItemsCreateReqRes>(reply);
      });
  update.operator()<api::PlaylistItem, api::PlaylistItemUpdateRequest>("PlaylistItemUpdate");
  delete_many.operator()<api::PlaylistItem, api::Empty>("PlaylistItemsDeleteById");
  find.operator()<api::Playlist, api::PlaylistFindResponse>("PlaylistFind");
  create.operator()<api::Playlist>("PlaylistCreate");
  update.operator()<api::Playlist, api::PlaylistUpdateRequest>("PlaylistUpdate");
  delete_one.operator()<api::Playlist, api::Empty>("PlaylistDeleteById");
  find.operator()<api::Track, api::TrackFindResponse>("TrackFind");
  Unary<api::TracksCreateReqRes, api::TracksCreateReqRes>(
      g, "TracksCreate", [&s](const api::TracksCreateReqRes& r) {
        Lock lock(s.mutex);
        api::TracksCreateReqRes reply;
        for (const auto& track : r.items()) {
          api::Track stored = track;
          stored.set_localid(objectid::Hex(track.id()));
          reply.add_items()->CopyFrom(s.Create(stored));
        }
        return grpc::CallResult<api::TracksCreateReqRes>(reply);
      });
  update.operator()<api::Track, api::TrackUpdateRequest>("TrackUpdate");
  delete_many.operator()<api::Track, api::DeleteResponse>("TracksDeleteById");
  Unary<api::MoveTracksRequest, api::Empty>(g, "MoveTracks", [&s](const api::MoveTracksRequest& r) {
    Lock lock(s.mutex);
    s.Move(api::Track::descriptor(), r.tracksids(), "albumId", r.dstalbum().id());
    return grpc::CallResult<api::Empty>();
  });
  Unary<api::UpdatesRequest, api::UpdatesResponse>(
      g, "Updates", [&s](const api::UpdatesRequest& r) {
        Lock lock(s.mutex);
        api::UpdatesResponse reply;
        // For each kind: the records changed after the given time, or every record when that field
        // is absent.
        reply.set_artists(CountAfter(s, api::Artist::descriptor(), r.has_artists(), r.artists()));
        reply.set_albums(CountAfter(s, api::Album::descriptor(), r.has_albums(), r.albums()));
        reply.set_tracks(CountAfter(s, api::Track::descriptor(), r.has_tracks(), r.tracks()));
        reply.set_playlists(
            CountAfter(s, api::Playlist::descriptor(), r.has_playlists(), r.playlists()));
        reply.set_playlistsitems(CountAfter(s, api::PlaylistItem::descriptor(),
                                            r.has_playlistsitems(), r.playlistsitems()));
        return grpc::CallResult<api::UpdatesResponse>(reply);
      });

  // The handler runs StreamChanges, which keeps the call open until the stream ends.
  g.Handle("/library.v1.Service/ChangeEvents", [this](ServerCall& call) { StreamChanges(call); });
}

// Sends the history after the request's token, then every new change, until
// the client goes or the test ends or breaks the streams.
void FakeCloud::StreamChanges(ServerCall& call) {
  // A missing or malformed resume token gives sequence 0, so the whole history is sent.
  lib::ChangeEventRequest request;
  request.ParseFromString(call.request());
  Store& s = *store_;
  thread::MutexLock lock(s.mutex);
  size_t next = Sequence(request.resumetoken());
  const int ends = s.ends, breaks = s.breaks;
  // The count and notify let WaitForChangeStreams see the new stream.
  ++s.open_streams;
  s.changed.NotifyAll();
  struct Closed {
    Store& s;
    // Runs on each return; it locks the mutex again, so every path out must have unlocked it
    // first.
    ~Closed() {
      thread::MutexLock lock(s.mutex);
      --s.open_streams;
    }
  } closed{s};
  for (;;) {
    // Waits are bounded to 20 ms so that a client that left is noticed even when nothing changes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    while (s.history.size() <= next && s.ends == ends && s.breaks == breaks &&
           s.changed.WaitUntil(s.mutex, until)) {
    }
    if (s.breaks != breaks) {
      lock.Unlock();
      // A break resets the call without sending the pending events.
      call.Reset();
      return;
    }
    std::vector<std::string> batch;
    // Events are serialized under the lock and sent after it is released, so a slow client does
    // not block the store.
    for (; next < s.history.size(); ++next) batch.push_back(s.history[next].SerializeAsString());
    const bool end = s.ends != ends;
    lock.Unlock();
    for (const auto& event : batch) call.Send(event);
    // WaitGone with a zero wait only checks whether the client has left; an end returns after the
    // pending batch is sent.
    if (end || call.WaitGone(std::chrono::milliseconds(0))) return;
    lock.Lock();
  }
}

}  // namespace pellar::fakes
