#include "fakes/storage_service.h"

#include <openssl/sha.h>

#include <algorithm>
#include <charconv>
#include <set>

#include "lib/decode/decode.h"
#include "lib/openssl/sha1.h"
#include "lib/thread/mutex.h"
#include "lib/utils/local_file.h"
#include "storage/file_util.h"

namespace pellar::fakes {
namespace {

using Json = nlohmann::json;

// Lowercase hex is used for stored digests; uppercase is used only where a "/check" block digest
// is compared with the client's "bl" value.
std::string Sha1Hex(std::string_view bytes, bool upper) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kLower[] = "0123456789abcdef", kUpper[] = "0123456789ABCDEF";
  const char* digits = upper ? kUpper : kLower;
  std::string hex;
  // Each digest byte becomes two digits, high half first, so a byte 0xAB gives "ab", or "AB" when
  // upper is set.
  for (unsigned char c : digest) hex += {digits[c >> 4], digits[c & 15]};
  return hex;
}

// The value of `key` in a query of "&"-joined "key=value" parts.
// A file's bytes are served at "/file?dl.0.<id>", the identifier after the query's first
// two dot-separated parts, as the service writes its download addresses.
std::string FileUrl(const std::string& base, const std::string& id) {
  return base + "/file?dl.0." + id;
}

// The identifier starts 6 characters after the match (the length of "?dl.0.") and runs to the next
// "&" or the end. "/file?dl.0.7.3&x=1" gives "7.3", and a target without the marker gives an empty
// id, which names no stored file.
std::string FileIdOf(const std::string& target) {
  const size_t q = target.find("?dl.0.");
  if (q == std::string::npos) return "";
  const std::string rest = target.substr(q + 6);
  return rest.substr(0, rest.find('&'));
}

// The value of `key` in a query of "&"-joined "key=value" parts. It matches on "key=", so key "id"
// does not take the value of "ids=...". For "/upload?id=7.4&bl=AB" it gives "7.4", and "" where
// the key or the query is absent.
std::string QueryValue(const std::string& target, const std::string& key) {
  const size_t q = target.find('?');
  if (q == std::string::npos) return "";
  std::string_view query = std::string_view(target).substr(q + 1);
  while (!query.empty()) {
    std::string_view part = query.substr(0, query.find('&'));
    if (part.starts_with(key + "=")) return std::string(part.substr(key.size() + 1));
    // The min lets the last part, which has no "&" after it, empty the view and end the loop.
    query.remove_prefix(std::min(query.size(), part.size() + 1));
  }
  return "";
}

// Where the check of a file it holds reads: its last kilobyte, and never at 0, which would
// ask for the whole file instead of a check; of a file of one kilobyte or less, from byte 1,
// where less than a kilobyte is left and the check cannot be made.
int64_t CheckSeek(int64_t size) { return size > 1024 ? size - 1024 : 1; }

// Every successful command reply wraps its fields under "answer".
HttpReply Answer(Json answer) {
  return {.headers = {{"Content-Type", "application/json"}},
          .body = Json{{"answer", std::move(answer)}}.dump()};
}

// The reply carries both the HTTP status and the service's own numeric status, with the command's
// name for the client to match.
HttpReply Refuse(int http_status, const std::string& cmd, int status, const std::string& error) {
  return {.status = http_status,
          .headers = {{"Content-Type", "application/json"}},
          .body = Json{{"answer", {{"cmd", cmd}, {"status", status}, {"error", error}}}}.dump()};
}

// The files of a described tree, with their paths below it.
void DescribedFiles(const Json& folder, const std::string& prefix,
                    std::vector<std::pair<std::string, Json>>& out) {
  // Only "files" arrays and keys starting with "/" are read; other keys and values that are not
  // objects are passed over. {"/Music":{"files":[{"name":"a.flac"}]}} gives ("Music/a.flac", that
  // entry).
  if (!folder.is_object()) return;
  for (const auto& [key, value] : folder.items()) {
    if (key == "files" && value.is_array()) {
      for (const Json& f : value) out.emplace_back(prefix + f.value("name", ""), f);
    } else if (key.starts_with("/")) {
      DescribedFiles(value, prefix + key.substr(1) + "/", out);
    }
  }
}

}  // namespace

// A stored file as State keeps it, its body beside it.
PELLAR_FIELDS(StoredFile, id, path, size, body_sha1, sha1, delta_sha1, data_sha1, data_offset,
              mod_time, last_change);

namespace {

// What State encodes: the files' fields without their bodies, plus the counters that Restore must
// carry forward so that new ids and change times do not repeat.
struct KeptStorage {
  std::vector<StoredFile> files;
  int next_id = 1;
  int64_t clock = 0;
};
// The body is not among the listed fields; State writes each body to a separate file instead.
PELLAR_FIELDS(KeptStorage, files, next_id, clock);

// An identifier that names a file in the bodies' folder and nothing outside it.
bool IsPlainName(const std::string& id) {
  // The id becomes a file name under the bodies folder, so a slash, "." or ".." would lead outside
  // the file it is meant to name.
  return !id.empty() && id.find('/') == std::string::npos && id != "." && id != "..";
}

}  // namespace

// Shared by both servers' handler threads and the test's own calls; every member below is read and
// written only with `mutex` held.
struct FakeStorage::Impl {
  FakeStorageOptions options;
  mutable thread::Mutex mutex;
  // Each entry here is listed in by_sha1, and in by_audio when it has an audio part; Keep and
  // Erase are the only ways in and out.
  std::map<std::string, StoredFile> files GUARDED_BY(mutex);  // by id
  // The ids of the files by their digest and by their audio's (those with an audio part), in
  // the files' order, so that a "sync" finds a match without passing over every file.
  std::map<std::string, std::set<std::string>> by_sha1 GUARDED_BY(mutex);
  // Sets order ids as strings, so Last picks the greatest id in string order.
  std::map<std::string, std::set<std::string>> by_audio GUARDED_BY(mutex);
  // Uploads under way, by id: the bytes received so far and where they go.
  std::map<std::string, StoredFile> pending GUARDED_BY(mutex);
  // One running digest per upload whose whole body is being sent, fed chunk by chunk and read once
  // at the final chunk.
  std::map<std::string, openssl::Sha1> digests GUARDED_BY(mutex);  // of those uploads, by id
  // Every command body that parsed as a one-key object, in arrival order, including those later
  // refused for their token.
  std::vector<Json> commands GUARDED_BY(mutex);
  // The number in the next id NewId gives; a restored state never lowers it.
  int next_id GUARDED_BY(mutex) = 1;
  // Each stored change takes ++clock as its lastChange, so change times only grow.
  int64_t clock GUARDED_BY(mutex) = 1700000000;

  // Cloud file item identifiers are two numbers joined by a dot.
  std::string NewId() REQUIRES(mutex) { return "7." + std::to_string(next_id++); }

  // Erasing first drops the index entries of any file under the same id, so replacing a file does
  // not leave its old digests pointing at it.
  void Keep(StoredFile file) REQUIRES(mutex) {
    Erase(file.id);
    by_sha1[file.sha1].insert(file.id);
    if (HasAudioPart(file)) by_audio[file.data_sha1].insert(file.id);
    const std::string id = file.id;
    files[id] = std::move(file);
  }
  // Returns false for an unknown id, which "delete" reports as status 5.
  bool Erase(const std::string& id) REQUIRES(mutex) {
    auto it = files.find(id);
    if (it == files.end()) return false;
    Unindex(by_sha1, it->second.sha1, id);
    if (HasAudioPart(it->second)) Unindex(by_audio, it->second.data_sha1, id);
    files.erase(it);
    return true;
  }
  // The last file, in id order, of those under `key`; null for none.
  const StoredFile* Last(const std::map<std::string, std::set<std::string>>& index,
                         const std::string& key) const REQUIRES(mutex) {
    auto ids = index.find(key);
    // Any key still in an index has a set that is not empty, since Unindex removes emptied sets,
    // and every id in it is in `files`, so rbegin and at() are valid.
    return ids == index.end() ? nullptr : &files.at(*ids->second.rbegin());
  }

 private:
  // A file counts as sharing audio only with both an audio digest and a nonzero offset for where
  // its audio begins.
  static bool HasAudioPart(const StoredFile& f) { return !f.data_sha1.empty() && f.data_offset; }
  static void Unindex(std::map<std::string, std::set<std::string>>& index, const std::string& key,
                      const std::string& id) {
    auto ids = index.find(key);
    if (ids == index.end()) return;
    ids->second.erase(id);
    if (ids->second.empty()) index.erase(ids);
  }
};

// The JSON server uses TLS on options.port; the file server is plain on options.file_port and is
// told whether to keep request bodies.
Result<std::unique_ptr<FakeStorage>> FakeStorage::Start(FakeStorageOptions options) {
  std::unique_ptr<FakeStorage> storage(new FakeStorage);
  storage->impl_ = std::make_unique<Impl>();
  storage->impl_->options = options;
  auto json = HttpServer::Start({.tls = true, .port = options.port});
  if (!json) return Fail(json.error());
  auto files = HttpServer::Start({.keep_bodies = options.keep_bodies, .port = options.file_port});
  if (!files) return Fail(files.error());
  storage->json_ = std::move(*json);
  storage->files_ = std::move(*files);
  FakeStorage* self = storage.get();
  // The handlers hold a raw pointer to the storage, which the destructor relies on stopping the
  // servers to keep valid.
  storage->json_->Handle([self](const HttpRequest& r) { return self->Command(r); });
  storage->files_->Handle([self](const HttpRequest& r) { return self->FileRequest(r); });
  return storage;
}

FakeStorage::~FakeStorage() {
  // The servers' threads call into the store: stop them before it goes.
  if (json_) json_->Stop();
  if (files_) files_->Stop();
}

// A caller's sha1 in `meta` is kept as the file's reported digest, while body_sha1 is always the
// digest of the bytes actually stored.
std::string FakeStorage::Put(const std::string& path, std::string content, StoredFile meta) {
  thread::MutexLock lock(impl_->mutex);
  if (meta.id.empty()) meta.id = impl_->NewId();
  meta.path = path;
  if (meta.sha1.empty()) meta.sha1 = Sha1Hex(content, false);
  meta.size = static_cast<int64_t>(content.size());
  meta.body_sha1 = Sha1Hex(content, false);
  meta.content = std::move(content);
  // A caller's nonzero last_change is kept as given and does not move the clock.
  if (meta.last_change == 0) meta.last_change = ++impl_->clock;
  impl_->Keep(meta);
  return meta.id;
}

std::optional<StoredFile> FakeStorage::Get(const std::string& id) const {
  thread::MutexLock lock(impl_->mutex);
  auto it = impl_->files.find(id);
  if (it == impl_->files.end()) return std::nullopt;
  return it->second;
}

std::vector<StoredFile> FakeStorage::Files() const {
  thread::MutexLock lock(impl_->mutex);
  std::vector<StoredFile> out;
  for (const auto& [id, file] : impl_->files) out.push_back(file);
  return out;
}

Result<nlohmann::json> FakeStorage::State(const std::filesystem::path& bodies) const {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(bodies, ec);
  if (ec) return Fail("could not make " + bodies.string() + ": " + ec.message());
  thread::MutexLock lock(impl_->mutex);
  KeptStorage kept{.next_id = impl_->next_id, .clock = impl_->clock};
  for (const auto& [id, file] : impl_->files) {
    kept.files.push_back(file);
    const fs::path body = bodies / id;
    // A body file that already has the content's size is taken as current and not rewritten, so
    // repeated saves write only new or changed bodies.
    if (fs::file_size(body, ec) == file.content.size() && !ec) continue;
    if (Status written = utils::ReplaceFile(body, file.content, 0644); !written)
      return Fail(written.error());
  }
  return decode::Encode(kept);
}

// Restoring is allowed only into an empty store. The bodies folder is pruned of files the state
// does not name before that check is made.
Status FakeStorage::Restore(const nlohmann::json& state, const std::filesystem::path& bodies) {
  KeptStorage kept;
  if (Status read = decode::Decode(state, kept); !read)
    return Fail(read.error().wrap("could not read the storage's files"));
  std::map<std::string, StoredFile> files;
  for (StoredFile& file : kept.files) {
    if (!IsPlainName(file.id)) return Fail("the storage's file id \"" + file.id + "\" is no name");
    const std::filesystem::path body = bodies / file.id;
    auto content = storage::ReadWholeFile(body);
    if (!content) return Fail(content.error());
    file.content = std::move(*content);
    // Without kept bodies, a stored content is only the last kilobyte, so its size can differ from
    // the file's size; the size is checked only when bodies are kept.
    if (static_cast<int64_t>(file.content.size()) != file.size && impl_->options.keep_bodies)
      return Fail(body.string() + " holds " + std::to_string(file.content.size()) +
                  " bytes, not the file's " + std::to_string(file.size));
    const std::string id = file.id;
    files[id] = std::move(file);
  }
  // The bodies of files deleted since (a state written later would not name them).
  std::error_code ec;
  // Errors while listing or removing stop the pruning quietly; a failed remove also ends the loop
  // through `ec`.
  for (auto it = std::filesystem::directory_iterator(bodies, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    if (!files.contains(it->path().filename().string())) std::filesystem::remove(it->path(), ec);
  thread::MutexLock lock(impl_->mutex);
  if (!impl_->files.empty()) return Fail("the storage holds files already");
  for (auto& [id, file] : files) impl_->Keep(std::move(file));
  // Taking the larger value keeps ids and change times already handed out by this instance from
  // being given out again.
  impl_->next_id = std::max(impl_->next_id, kept.next_id);
  impl_->clock = std::max(impl_->clock, kept.clock);
  return {};
}

std::vector<nlohmann::json> FakeStorage::commands() const {
  thread::MutexLock lock(impl_->mutex);
  return impl_->commands;
}

// A request predicate for tests. A body that fails to parse yields a discarded value rather than
// an exception, so it simply does not match.
std::function<bool(const HttpRequest&)> FakeStorage::CommandIs(std::string command) {
  return [command](const HttpRequest& r) {
    const Json body = Json::parse(r.body, nullptr, false);
    return body.is_object() && body.contains(command);
  };
}

// The body must be a one-key object whose key is the command and whose value holds its fields,
// including the token.
HttpReply FakeStorage::Command(const HttpRequest& request) {
  if (request.method != "POST" || request.Path() != "/json/")
    return {.status = 404, .body = "not found"};
  const auto body = Json::parse(request.body, nullptr, false);
  if (!body.is_object() || body.size() != 1) return Refuse(400, "", 1, "bad command");
  const std::string cmd = body.begin().key();
  const Json& fields = body.begin().value();
  thread::MutexLock lock(impl_->mutex);
  // The command is logged before the token check, so refused commands appear in commands() too.
  impl_->commands.push_back(body);
  if (fields.value("token", "") != token()) return Refuse(401, cmd, 3, "bad token");
  const std::string base = files_->host();

  // The reply nests folders under "/name" keys. "Music/a.flac" lands as a "download" entry named
  // "a.flac" in root["/Music"]. A folder's count covers only its own files, root's size sums all
  // files, and a new folder takes the lastChange of the first file that creates it.
  if (cmd == "syncUpstream") {
    Json root = {{"id", 0}, {"count", 0}, {"size", 0}, {"lastChange", impl_->clock}};
    int64_t total = 0;
    for (const auto& [id, f] : impl_->files) {
      Json* folder = &root;
      std::string_view rest = f.path;
      for (size_t slash; (slash = rest.find('/')) != std::string_view::npos;
           rest.remove_prefix(slash + 1)) {
        Json& sub = (*folder)["/" + std::string(rest.substr(0, slash))];
        if (sub.is_null())
          sub = {{"id", 0}, {"count", 0}, {"size", 0}, {"lastChange", f.last_change}};
        folder = &sub;
      }
      (*folder)["download"].push_back({{"id", id},
                                       {"name", std::string(rest)},
                                       {"size", f.size},
                                       {"lastChange", f.last_change},
                                       {"modTime", f.mod_time},
                                       {"sha1", f.sha1},
                                       {"url", FileUrl(base, id)}});
      (*folder)["count"] = (*folder)["count"].get<int64_t>() + 1;
      total += f.size;
    }
    root["size"] = total;
    return Answer({{"cmd", cmd},
                   {"deviceID", 0},
                   {"/root", root},
                   {"lastChange", impl_->clock},
                   {"lastFileId", impl_->next_id - 1},
                   {"last", 1}});
  }
  // A path without a slash makes rfind give npos, and npos + 1 wraps to 0, so the whole path is
  // the name.
  if (cmd == "download") {
    auto it = impl_->files.find(fields.value("id", ""));
    if (it == impl_->files.end()) return Refuse(404, cmd, 5, "no such file");
    const StoredFile& f = it->second;
    return Answer({{"cmd", cmd},
                   {"id", f.id},
                   {"path", f.path},
                   {"file",
                    {{"name", f.path.substr(f.path.rfind('/') + 1)},
                     {"sha1", f.sha1},
                     {"deltaSHA1", f.delta_sha1},
                     {"dataSHA1", f.data_sha1},
                     {"modTime", f.mod_time},
                     {"size", f.size},
                     {"t", ""},
                     {"id", f.id},
                     {"url", FileUrl(base, f.id)},
                     {"lastChange", f.last_change}}}});
  }
  if (cmd == "sync") {
    // A file it holds already is only checked; one whose audio it holds sends its tag part;
    // any other is uploaded whole.
    std::vector<std::pair<std::string, Json>> described;
    DescribedFiles(fields.value("/root", Json::object()), "", described);
    Json root = {{"id", 0}, {"count", 0}, {"size", 0}, {"lastChange", impl_->clock}};
    for (const auto& [path, file] : described) {
      // by_audio indexes only files with an audio digest, so an entry without "dataSHA1" never
      // finds an audio match.
      const StoredFile* same = impl_->Last(impl_->by_sha1, file.value("sha1", ""));
      const StoredFile* same_audio = impl_->Last(impl_->by_audio, file.value("dataSHA1", ""));
      Json entry = {{"onlyCheck", 0}, {"seek", 0}, {"name", file.value("name", "")}};
      if (same) {
        const int64_t size = same->size;
        entry["onlyCheck"] = 1;
        // The client must send the digest of the block that "/check" reads at this same seek.
        entry["seek"] = CheckSeek(size);
        entry["id"] = same->id;
        entry["url"] = base + "/check?id=" + same->id;
      } else {
        StoredFile next{.id = impl_->NewId(),
                        .path = path,
                        .sha1 = file.value("sha1", ""),
                        .delta_sha1 = file.value("deltaSHA1", ""),
                        .data_sha1 = file.value("dataSHA1", ""),
                        .mod_time = file.value("modTime", int64_t{0})};
        // Copying the shared audio and its size gives the pending entry a nonzero size, which is
        // what lets "/upload" recognise a single whole-range chunk as the tag part.
        if (same_audio) {
          entry["seek"] = same_audio->data_offset;
          next.content = same_audio->content;  // the audio it shares
          next.size = same_audio->size;
        }
        entry["id"] = next.id;
        entry["url"] = base + "/upload?id=" + next.id;
        impl_->pending[next.id] = std::move(next);
      }
      root["upload"].push_back(entry);
    }
    return Answer({{"cmd", cmd}, {"deviceID", 0}, {"lastSync", impl_->clock}, {"/root", root}});
  }
  // Each id gets its own result: status 0 when it was removed, 5 when no such file was held.
  // Unknown ids do not fail the command.
  if (cmd == "delete") {
    Json results = Json::array();
    for (const Json& item : fields.value("ids", Json::array())) {
      const std::string id = item.value("id", "");
      results.push_back({{"id", id}, {"status", impl_->Erase(id) ? 0 : 5}});
    }
    return Answer({{"cmd", cmd}, {"results", results}});
  }
  return Refuse(400, cmd, 2, "unknown command");
}

// The "id" query value is used by "/check" and "/upload"; "/file" reads its id from the "dl.0."
// form instead.
HttpReply FakeStorage::FileRequest(const HttpRequest& request) {
  const std::string id = QueryValue(request.target, "id");
  thread::MutexLock lock(impl_->mutex);
  if (request.Path() == "/file" && (request.method == "GET" || request.method == "HEAD")) {
    auto it = impl_->files.find(FileIdOf(request.target));
    if (it == impl_->files.end()) return {.status = 404, .body = "no such file"};
    return ServeContent(request, it->second.content, "audio/flac");
  }
  if (request.Path() == "/check" && request.method == "GET") {
    auto it = impl_->files.find(id);
    if (it == impl_->files.end()) return {.status = 404, .body = "no such file"};
    // Without bodies the content is the file's last kilobyte, all a check reads. The block is
    // the kilobyte at the seek the "sync" answer asked for, whole.
    const std::string& content = it->second.content;
    const int64_t size = it->second.size;
    const int64_t seek = CheckSeek(size);
    // For a size of 5000, seek is 3976 and end is 5000. Without bodies, content holds bytes 3976
    // to 4999, so kept_from is 3976 and the block starts at offset 0. A file of 800 bytes gives a
    // 799-byte block, which fails the 1024 check and answers 409.
    const int64_t end = std::min(seek + 1024, size);
    const int64_t kept_from = size - static_cast<int64_t>(content.size());
    // The block must lie entirely within the bytes still held.
    const bool readable = seek >= kept_from && end - seek == 1024;
    if (!readable ||
        QueryValue(request.target, "bl") !=
            Sha1Hex(std::string_view(content).substr(seek - kept_from, end - seek), true))
      return {.status = 409, .body = "check hash does not match"};
    return {.status = 200};
  }
  if (request.Path() == "/upload" && request.method == "POST") {
    auto it = impl_->pending.find(id);
    if (it == impl_->pending.end()) return {.status = 404, .body = "no such upload"};
    // "bytes first-last/total"
    const std::string range = request.Header("Content-Range");
    int64_t first = -1, last = -1, total = -1;
    // Each chunk's length must match its range; "bytes 0-499/1000" with a 500-byte body passes.
    if (std::sscanf(range.c_str(), "bytes %ld-%ld/%ld", &first, &last, &total) != 3 || first < 0 ||
        last < first || last >= total ||
        last - first + 1 != static_cast<int64_t>(request.body.size()))
      return {.status = 400, .body = "bad Content-Range: " + range};
    StoredFile& f = it->second;
    // This is a single chunk that covers its whole total, for a pending entry that already holds
    // shared audio, and whose total is not that audio's size.
    const bool tag_part =
        f.size > 0 && first == 0 && last + 1 == total && f.data_sha1 != "" && total != f.size;
    if (tag_part) {  // the tag part of a file whose audio the store holds
      f.tag_blob = request.body;
    } else {
      // Chunks must come in order without gaps: after "bytes 0-499/1000" the next must start at
      // 500, since f.size counts the bytes received so far.
      if (first != f.size) return {.status = 409, .body = "chunk out of order"};
      openssl::Sha1& digest = impl_->digests[id];
      // A chunk starting at 0 begins the digest afresh.
      if (first == 0) digest.Reset();
      digest.Update(request.body);
      f.size += static_cast<int64_t>(request.body.size());
      if (impl_->options.keep_bodies) {
        f.content += request.body;
      } else {
        // Only the last 1024 bytes survive: each chunk adds at most its own last kilobyte, and the
        // total is then cut back to one kilobyte, as "/check" needs.
        f.content = (f.content + request.body.substr(
                                     request.body.size() > 1024 ? request.body.size() - 1024 : 0));
        if (f.content.size() > 1024) f.content.erase(0, f.content.size() - 1024);
      }
      // Any chunk before the last one ends here; the file enters the store only when the range
      // reaches the total.
      if (last + 1 != total) return {.status = 200};
    }
    f.last_change = ++impl_->clock;
    // A tag part leaves body_sha1 as the pending entry had it, since no digest ran for it.
    if (!tag_part) f.body_sha1 = openssl::Hex(impl_->digests[id].Final());
    impl_->digests.erase(id);
    // Keep moves the finished file into `files`; `it` stays valid because `pending` is untouched
    // until the erase that follows.
    impl_->Keep(std::move(f));
    impl_->pending.erase(it);
    return {.status = 200};
  }
  return {.status = 404, .body = "not found"};
}

}  // namespace pellar::fakes
