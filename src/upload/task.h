#pragma once
// One upload run of one queued file: split and hashed, announced to the storage service,
// sent as the service asks (a check only, the whole file in chunks, or its tag part alone),
// its records read from its tags or CUE sheet with its artwork uploaded; then the records go
// into the library under the file's cloud id and the queue row records the outcome.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "db/library/library.h"
#include "interfaces/artwork.h"
#include "interfaces/pusher.h"
#include "lib/context/context.h"
#include "lib/curl/client.h"
#include "lib/worker/task.h"
#include "meta/info.h"
#include "qozcloud/client.h"
#include "splitter/splitter.h"
#include "upload/file.h"

namespace pellar::upload {

class Task;

// What every task of the upload manager shares; each must outlive the tasks.
struct TaskServices {
  const qozcloud::Client* storage = nullptr;
  const library::Library* library = nullptr;
  interfaces::ArtworkUploader* artwork = nullptr;  // none: artwork is not uploaded
  interfaces::Pusher* pusher = nullptr;
  const curl::Client* http = nullptr;  // the chunk transfers
  std::chrono::milliseconds chunk_retry_wait = std::chrono::seconds(5);
  int max_chunk_errors = 5;  // failed in a row
  // Takes each ended task to record its outcome (it calls Task::Recorded with the saved row);
  // none: End records it at once.
  std::function<void(std::shared_ptr<Task>)> record;
};

// The push "upload.updateItem" of a row.
void PushItem(interfaces::Pusher& pusher, const library::UploadItem& row);

class Task final : public worker::Task, public std::enable_shared_from_this<Task> {
 public:
  // `ctx` cancels the run: before the next chunk, and a chunk in flight.
  Task(Context ctx, File file, const TaskServices& services, std::function<void()> on_end = {});
  ~Task() override;

  // The local half, which needs no network: the file split and hashed, its records read from
  // its tags or CUE sheet, its cover found. Do runs it when it has not run yet; its failure
  // is the run's.
  void Prepare();
  // The context of the run, in place of the one it was built with (before it is handed out).
  void SetContext(Context ctx) { ctx_ = std::move(ctx); }
  void Start() override {}
  void Do() override;
  // Writes the records and saves the row (or hands the task to TaskServices::record);
  // `on_end` runs last, whatever happened.
  void End() override;

  const std::optional<Error>& Failure() const { return failure_; }
  const File& file() const { return file_; }
  // What the library is to record of the run.
  library::UploadOutcome Outcome() const;
  // Logs and pushes the row as saved (or why it was not), then runs `on_end`.
  void Recorded(const Result<library::UploadItem>& row);

 private:
  Status PrepareLocal();
  Result<meta::Info> Send();
  Status Transfer(ChunkSource& source);
  Status SendChunk(ChunkSource& source);

  Context ctx_;
  File file_;
  const TaskServices& services_;
  std::function<void()> on_end_;
  bool prepared_ = false;
  std::optional<splitter::Splitter> split_;
  std::optional<qozcloud::File> cloud_file_;
  meta::Info local_records_;
  std::string upload_url_;
  std::optional<meta::Info> records_;
  std::optional<Error> failure_;
};

// The file name as one percent-encoded path segment: letters, digits and "-._~$&+=:@" stay.
std::string EscapePathSegment(std::string_view name);

}  // namespace pellar::upload
