// The commands about the user's files: the file tree, download addresses, the upload
// negotiation and its check, and deletion.

#include <chrono>

#include <nlohmann/json.hpp>

#include "lib/curl/body_excerpt.h"
#include "qozcloud/client.h"

namespace pellar::qozcloud {
// Read from the answers.
inline constexpr auto DecodeFields(const DownloadFile*) {
  using decode::Field;
  // Here mod_time and last_change are plain integers, unlike the Timestamp members of SURFile.
  return decode::Fields(
      Field{"name", &DownloadFile::name}, Field{"sha1", &DownloadFile::sha1},
      Field{"deltaSHA1", &DownloadFile::delta_sha1}, Field{"dataSHA1", &DownloadFile::data_sha1},
      Field{"modTime", &DownloadFile::mod_time}, Field{"size", &DownloadFile::size},
      Field{"t", &DownloadFile::t}, Field{"id", &DownloadFile::id},
      Field{"url", &DownloadFile::url}, Field{"lastChange", &DownloadFile::last_change});
}
inline constexpr auto DecodeFields(const DownloadAnswer*) {
  using decode::Field;
  return decode::Fields(Field{"cmd", &DownloadAnswer::cmd}, Field{"id", &DownloadAnswer::id},
                        Field{"path", &DownloadAnswer::path}, Field{"file", &DownloadAnswer::file});
}
inline constexpr auto DecodeFields(const DeleteResponseResultItem*) {
  using decode::Field;
  return decode::Fields(Field{"id", &DeleteResponseResultItem::id},
                        Field{"status", &DeleteResponseResultItem::status});
}

namespace {

using Json = nlohmann::ordered_json;

// Current wall-clock time in whole Unix seconds, stamped on each id of a delete request.
int64_t NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The "delete" answer. Only its "results" leave DeleteRequest; "cmd" is read but not checked.
struct DeleteAnswer {
  std::string cmd;
  std::vector<DeleteResponseResultItem> results;
};
inline constexpr auto DecodeFields(const DeleteAnswer*) {
  using decode::Field;
  return decode::Fields(Field{"cmd", &DeleteAnswer::cmd}, Field{"results", &DeleteAnswer::results});
}

}  // namespace

Result<SyncUpstreamResult> Client::SyncUpstreamRequest(const Context& ctx, int64_t max_items,
                                                       int64_t depth, int64_t only_folders,
                                                       int64_t last_change,
                                                       int64_t last_file_id) const {
  // One copy of the account supplies both the token and the hosts, so a concurrent SetAccountData
  // cannot mix an old token with new hosts.
  const Account account = AccountData();
  // "lastSync" is always the zero Timestamp formatted as RFC 3339.
  Json fields = {{"token", account.profile.token}, {"lastSync", Rfc3339(Timestamp{})}};
  // Parameters equal to zero are left out of the request rather than sent as 0. For example,
  // FileTree's call (2000, 0, 0, 0, 0) adds only "maxItems": 2000 beside the token and lastSync.
  for (auto [key, value] : {std::pair{"maxItems", max_items},
                            {"depth", depth},
                            {"onlyFolders", only_folders},
                            {"lastChange", last_change},
                            {"lastFileId", last_file_id}})
    if (value != 0) fields[key] = value;
  auto answer = FileCommand(ctx, "syncUpstream", account.profile.clouds,
                            Json{{"syncUpstream", fields}}.dump());
  if (!answer) return Fail(answer.error());
  SyncUpstreamResult result;
  if (Status s = ReadSyncUpstreamResult(*answer, result); !s) return Fail(s.error());
  return result;
}

Result<SRootFolder> Client::FileTree(const Context& ctx) const {
  // Up to 2000 items with no paging position. Only the root is kept, so the answer's lastChange
  // and lastFileId are dropped.
  auto result = SyncUpstreamRequest(ctx, 2000, 0, 0, 0, 0);
  if (!result) return Fail(result.error());
  return std::move(result->root);
}

Result<SyncUpstreamResult> Client::FileTreeWithPagination(const Context& ctx, int64_t last_file_id,
                                                          int64_t last_change) const {
  // The two positions swap places here: the callee takes last_change before last_file_id. Zero
  // values on a first call are omitted from the request.
  return SyncUpstreamRequest(ctx, 1000, 0, 0, last_change, last_file_id);
}

Result<int64_t> Client::AccountDataSize(const Context& ctx) const {
  // One item, depth 1, folders only: a small answer that still carries the root's "size".
  auto result = SyncUpstreamRequest(ctx, 1, 1, 1, 0, 0);
  if (!result) return Fail(result.error());
  return result->root.size;
}

Result<DownloadAnswer> Client::DownloadRequest(const Context& ctx, const std::string& id) const {
  const Account account = AccountData();
  const std::string body =
      Json{{"download", {{"token", account.profile.token}, {"id", id}}}}.dump();
  auto answer = FileCommand(ctx, "download", account.profile.clouds, body);
  if (!answer) return Fail(answer.error());
  DownloadAnswer decoded;
  // The whole answer is decoded, but callers then keep either the file or the URL built from it.
  if (Status s = decode::Decode(*answer, decoded); !s) return Fail(s.error());
  return decoded;
}

Result<DownloadFile> Client::DownloadFileInfo(const Context& ctx, const std::string& id) const {
  auto answer = DownloadRequest(ctx, id);
  if (!answer) return Fail(answer.error());
  return std::move(answer->file);
}

Result<DownloadLocation> Client::DownloadURLWithPath(const Context& ctx,
                                                     const std::string& id) const {
  auto answer = DownloadRequest(ctx, id);
  if (!answer) return Fail(answer.error());
  // The digests follow "&d" and "&b" with no "=" between.
  std::string url = "http://" + answer->file.url + "&d" + answer->file.data_sha1;
  if (!answer->file.delta_sha1.empty()) url += "&b" + answer->file.delta_sha1;
  // The path comes from the answer's top level, not from its "file" member.
  return DownloadLocation{std::move(url), answer->path};
}

Result<std::string> Client::DownloadURL(const Context& ctx, const std::string& id) const {
  auto location = DownloadURLWithPath(ctx, id);
  if (!location) return Fail(location.error());
  return std::move(location->url);
}

Result<UploadResponse> Client::UploadRequest(const Context& ctx,
                                             const qozcloud::FileTree& tree) const {
  const Account account = AccountData();
  // "lastSync" 0 and "last" true are fixed, so the whole local tree is described in one request.
  const std::string body = Json{{"sync",
                                 {{"deviceID", account.profile.device_id},
                                  {"token", account.profile.token},
                                  {"lastSync", 0},
                                  {"last", true},
                                  {"/root", FileTreeJson(tree)}}}}
                               .dump();
  // DoUCRequest is called directly instead of FileCommand. After a failure, reply.answer holds the
  // whole response body, so the body ends up in the error text.
  Reply reply = DoUCRequest(ctx, body, account.profile.clouds);
  if (reply.error) return Fail(reply.error->wrap("file cloud sync response: " + reply.answer));
  UploadResponse response;
  // The answer is parsed without exceptions, so malformed JSON becomes a failure that quotes the
  // raw answer.
  const auto json = nlohmann::json::parse(reply.answer, nullptr, false);
  if (json.is_discarded()) return Fail("could not parse file cloud sync response: " + reply.answer);
  if (Status s = ReadUploadResponse(json, response); !s)
    return Fail(s.error().wrap("could not parse file cloud sync response: " + reply.answer));
  return response;
}

Status Client::CheckRequest(const Context& ctx, const URFile& file) const {
  // The request goes straight through http_ to the file's own address, not to the storage hosts.
  // Any status other than 200 fails with an excerpt of the body as the error.
  auto answer = http_.Do(ctx, {.url = "http://" + file.url});
  if (!answer) return Fail(answer.error());
  if (answer->status != 200) return Fail(curl::BodyExcerpt(answer->body));
  return {};
}

Result<std::vector<DeleteResponseResultItem>> Client::DeleteRequest(
    const Context& ctx, const std::vector<std::string>& ids) const {
  const Account account = AccountData();
  Json list = Json::array();
  // Each id is stamped with the time it is added, so ids in one large request may carry times a
  // second apart. Duplicate ids are sent as given.
  for (const std::string& id : ids) list.push_back({{"id", id}, {"t", NowUnix()}});
  const std::string body = Json{
      {"delete",
       {{"deviceID", account.profile.device_id},
        {"token", account.profile.token},
        {"ids", list}}}}.dump();
  auto answer = FileCommand(ctx, "delete", account.profile.clouds, body);
  if (!answer) return Fail(answer.error());
  DeleteAnswer decoded;
  if (Status s = decode::Decode(*answer, decoded); !s) return Fail(s.error());
  // The results are returned as the service lists them; a per-id status is not turned into an
  // error here.
  return decoded.results;
}

}  // namespace pellar::qozcloud
