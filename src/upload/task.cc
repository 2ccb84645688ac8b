/*
 * A Task uploads one queued file in three calls. Prepare, which may run early and takes effect
 * only once, opens the file and builds its splitter and digests, the cloud file entry, and the
 * local records from tags, a CUE sheet and nearby artwork. Do then asks storage what to send and
 * makes a check request, sends the whole file or its split meta in chunks, or sends nothing, and
 * then uploads the artwork. End hands the outcome to the services' recorder or saves it itself;
 * Recorded then logs, pushes the saved row and runs on_end_. Failures are kept in failure_ rather
 * than thrown, so End always has an outcome to save.
 */
#include "upload/task.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "artwork/find_in_dir.h"
#include "db/library/upload_item_json.h"
#include "lib/curl/body_excerpt.h"
#include "lib/log/log.h"
#include "lib/openssl/sha1.h"
#include "lib/utils/local_file.h"
#include "lib/utils/picture_limit.h"
#include "splitter/splitter.h"
#include "upload/cue_meta.h"

namespace pellar::upload {
namespace {

namespace fs = std::filesystem;

std::string Upper(std::string text) {
  // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values,
  // which is undefined.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The extension without its dot, case kept; "" when the name has none.
std::string ExtensionOf(const fs::path& path) {
  const std::string ext = path.extension().string();
  // extension() keeps the dot: "Song.FLAC" gives "FLAC", which PrepareLocal lowers to "flac" for
  // the tracks.
  return ext.empty() ? "" : ext.substr(1);
}

// The cover beside the file when the tags hold no picture.
void FindArtwork(const fs::path& path, meta::Info& info) {
  if (info.artwork) return;
  const fs::path cover = artwork::FindInDir(path.parent_path());
  if (cover.empty()) return;
  // Replaced by a FIFO or grown huge since it was found, it is not read.
  auto bytes = utils::ReadRegularFile(cover, utils::kPictureCapacity);
  if (!bytes) {
    // An error of kind kInvalidArgument passes silently and any other is warned; either way the
    // records stay without artwork.
    if (!bytes.error().is(ErrorCode::kInvalidArgument))
      log::Warn("could not read artwork file: " + cover.string());
    return;
  }
  info.artwork = std::move(*bytes);
}

}  // namespace

std::string EscapePathSegment(std::string_view name) {
  static constexpr std::string_view kKept = "-._~$&+=:@";
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    // Bytes that isalnum rejects and kKept lacks become %XX in upper-case hex: "a b.flac" gives
    // "a%20b.flac".
    if (std::isalnum(c) || kKept.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += {'%', kDigits[c >> 4], kDigits[c & 15]};
    }
  }
  return out;
}

void PushItem(interfaces::Pusher& pusher, const library::UploadItem& row) {
  pusher.Push("upload", "updateItem", {{"Document", library::UploadItemJSON(row)}});
}

Task::Task(Context ctx, File file, const TaskServices& services, std::function<void()> on_end)
    : ctx_(std::move(ctx)),
      file_(std::move(file)),
      services_(services),
      on_end_(std::move(on_end)) {}

Task::~Task() {
  // split_ is still set only when Prepare succeeded and Do never ran, since Do closes and resets
  // it itself.
  if (split_) (void)split_->Close();
}

void Task::Prepare() {
  // prepared_ is set before the work, so a second call, from Do after a preparer ran it, does
  // nothing even when the first call failed.
  if (prepared_) return;
  prepared_ = true;
  Status local = Fail("upload task failed");
  try {
    local = PrepareLocal();
  } catch (const std::exception& e) {
    local = Fail(std::string("upload task failed: ") + e.what());
  }
  if (!local) {
    failure_ = local.error();
    // On failure the file and splitter are closed at once rather than held until Do, which will
    // skip sending.
    file_.Close();
    if (split_) (void)split_->Close();
    split_.reset();
  }
}

void Task::Do() {
  Prepare();
  // End must run whatever happens here, or the row would stay uploading.
  if (!failure_) {
    Result<meta::Info> records = Fail("upload task failed");
    try {
      records = Send();
    } catch (const std::exception& e) {
      records = Fail(std::string("upload task failed: ") + e.what());
    }
    if (records) {
      records_ = std::move(*records);
    } else {
      failure_ = records.error();
    }
  }
  // Closed on every path, success or failure, so a finished task holds no file open while it waits
  // for End.
  file_.Close();
  if (split_) (void)split_->Close();
  split_.reset();
}

Status Task::PrepareLocal() {
  if (Status opened = file_.Open(); !opened) return std::unexpected(opened.error());
  const fs::path& path = file_.Path();
  auto split = splitter::NewSplitter(path);
  if (!split) return Wrap(split, "could not create a splitter for the file: " + path.string());
  split_ = std::move(*split);
  const splitter::FileInfo& digests = split_->FileInfo();

  auto cloud_file = qozcloud::NewFile(path);
  if (!cloud_file) return std::unexpected(cloud_file.error());
  cloud_file->name = meta::NameText(cloud_file->name);
  cloud_file->sha1 = openssl::Hex(digests.full_sha1);
  cloud_file->delta_sha1 = openssl::Hex(digests.meta_sha1);
  cloud_file->data_sha1 = openssl::Hex(digests.data_sha1);
  cloud_file_ = std::move(*cloud_file);

  meta::Info info = meta::Parse(path);
  if (file_.cue_is_priority) MetaFromCUE(path, info);
  // Tracks carry the digests upper-cased, while the cloud file entry keeps the form Hex returns.
  const std::string full_sha1 = Upper(openssl::Hex(digests.full_sha1));
  const std::string data_sha1 = Upper(openssl::Hex(digests.data_sha1));
  for (api::Track& track : info.tracks) {
    track.set_fileitemsha1(full_sha1);
    track.set_fileitemdatasha1(data_sha1);
    track.set_fileitemsize(static_cast<uint64_t>(file_.Size()));
    track.set_fileitemext(Lower(ExtensionOf(path)));
  }
  info.format = cloud_file_->type;
  FindArtwork(path, info);
  info.id = path.string();
  local_records_ = std::move(info);
  return {};
}

Result<meta::Info> Task::Send() {
  const fs::path& path = file_.Path();
  // The request names one folder, called after the file's parent directory and holding only this
  // file, so the answer must list exactly one file.
  qozcloud::FileTree tree;
  tree.folders.push_back(
      {.name = meta::NameText(path.parent_path().filename().string()), .files = {*cloud_file_}});

  auto answer = services_.storage->UploadRequest(ctx_, tree);
  if (!answer) return Wrap(answer, "upload request error");
  std::vector<qozcloud::URFile> files = answer->FileList();
  if (files.size() != 1) {
    return Fail("unexpected file count in the upload response: expect 1, got " +
                std::to_string(files.size()));
  }
  qozcloud::URFile& target = files.front();
  target.path = path.string();
  if (Status appended = qozcloud::AppendCheckHash(target); !appended)
    return Wrap(appended, "could not append check hash");
  // Every chunk SendChunk posts goes to this address.
  upload_url_ = "http://" + target.url;

  // An answer that only needs a download falls through with nothing sent and still counts as
  // success.
  if (target.IsOnlyCheck()) {
    if (Status checked = services_.storage->CheckRequest(ctx_, target); !checked)
      return Wrap(checked, "check request error");
  } else if (target.IsFullUpload()) {
    if (Status sent = Transfer(file_); !sent) return Wrap(sent, "could not upload file");
  } else if (target.IsMetaUpload()) {
    auto blob = split_->PrepareMeta();
    if (!blob) return Wrap(blob, "could not prepare file meta for upload");
    UploadBuffer buffer(std::move(*blob));
    if (Status sent = Transfer(buffer); !sent) return Wrap(sent, "could not upload track meta");
  } else if (!target.IsDownload()) {
    return Fail("could not define file action: {action: " + std::to_string(target.action) +
                ", onlyCheck: " + std::to_string(target.only_check) +
                ", seek: " + std::to_string(target.seek) + ", id: \"" + target.id + "\", name: \"" +
                target.name + "\", url: \"" + target.url + "\"}");
  }

  // local_records_ is moved out here, so Send can run only once per task.
  meta::Info info = std::move(local_records_);
  info.file_item_id = target.id;
  // A failed artwork upload is only logged; the file's upload still succeeds, without an artwork
  // hash.
  if (info.artwork && !info.artwork->empty() && services_.artwork) {
    std::istringstream image(*info.artwork);
    auto hash = services_.artwork->Upload(image);
    if (hash) {
      info.album.set_artworkhash(*hash);
    } else {
      log::Error("could not upload artwork", {{"error", hash.error()}});
    }
  }
  return info;
}

Status Task::Transfer(ChunkSource& source) {
  int errors = 0;
  // errors counts consecutive failures: with max_chunk_errors 3, fail, fail, success, fail, fail
  // goes on, while three failures in a row return the last error.
  while (!source.IsEOF()) {
    if (auto err = ctx_.Err()) return std::unexpected(*err);
    Status sent = SendChunk(source);
    if (sent) {
      errors = 0;
      continue;
    }
    log::Error("could not upload file chunk", {{"error", sent.error()}});
    if (++errors >= services_.max_chunk_errors) return sent;
    // A cancellation ends the wait early; the next round reports it.
    ctx_.WaitFor(services_.chunk_retry_wait);
  }
  return {};
}

Status Task::SendChunk(ChunkSource& source) {
  auto chunk = source.Chunk();
  if (!chunk) return std::unexpected(chunk.error());
  // Content-Range is inclusive: a first chunk of 5242880 bytes of a 12000000-byte file gives
  // "bytes 0-5242879/12000000".
  const int64_t first = source.ChunkOffset();
  const std::string range = "bytes " + std::to_string(first) + "-" +
                            std::to_string(first + source.ChunkSize() - 1) + "/" +
                            std::to_string(source.Size());
  auto reply = services_.http->Do(
      ctx_, {.url = upload_url_,
             .method = "POST",
             .headers = {{"Accept-Ranges", "bytes"},
                         {"Content-Type", "application/octet-stream"},
                         {"Content-Disposition",
                          "attachment; filename=\"" +
                              EscapePathSegment(file_.Path().filename().string()) + "\";"},
                         {"Session-Id", file_.SessionID()},
                         {"Content-Range", range}},
             .body = std::move(*chunk),
             .max_body = 1 << 20});
  // A transport error and a status of 400 or more both fail the chunk; only a reply below 400
  // advances the source.
  if (!reply) return Fail(reply.error().wrap("client.Do request error"));
  if (reply->status >= 400) return Fail("file cloud response: " + curl::BodyExcerpt(reply->body));
  source.ChunkSent();
  return {};
}

void Task::End() {
  // With a recorder the outcome is saved in its batch; shared_from_this needs the task to be owned
  // by a shared_ptr.
  if (services_.record) {
    services_.record(shared_from_this());
    return;
  }
  std::vector<library::UploadOutcome> one;
  one.push_back(Outcome());
  // Without a recorder, the outcome is saved alone as a one-element batch, and its only result
  // goes to Recorded.
  Recorded(std::move(services_.library->FinishUploads(std::move(one)).front()));
}

library::UploadOutcome Task::Outcome() const {
  library::UploadOutcome outcome{.row_id = file_.upload_item_id, .failure = failure_};
  // Records go with the outcome only on success; a failed task saves just its failure.
  if (!failure_ && records_) {
    outcome.info = library::Info{.artist = records_->artist,
                                 .album = records_->album,
                                 .tracks = records_->tracks,
                                 .file_item_id = records_->file_item_id,
                                 .format = records_->format};
  }
  return outcome;
}

void Task::Recorded(const Result<library::UploadItem>& row) {
  if (failure_)
    log::Error("could not upload file: " + file_.Path().string(), {{"error", *failure_}});
  if (!row) {
    const std::string message = "could not save upload item #" +
                                std::to_string(file_.upload_item_id) + ": " + row.error().message();
    // Not-found errors from the driver are only warned; other save errors are logged as errors.
    if (services_.library->Driver().IsNotFoundErr(row.error())) {
      log::Warn(message);
    } else {
      log::Error(message);
    }
  } else {
    // A task that sent its file can still find its row saved as failed, which is logged as a
    // failure to write its meta info.
    if (!failure_ && row->status() == library::UploadItemStatusFailed)
      log::Error("could not write file meta info: " + file_.Path().string(),
                 {{"error", Error(row->error())}});
    if (services_.pusher) PushItem(*services_.pusher, *row);
  }
  // on_end_ runs last on every path, even when saving the row failed.
  if (on_end_) on_end_();
}

}  // namespace pellar::upload
