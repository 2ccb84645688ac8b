#pragma once
// One upload run of one queued file: split and hashed, announced to the storage service,
// sent as the service asks (a check only, the whole file in chunks, or its tag part alone),
// its records read from its tags or CUE sheet with its artwork uploaded; then the records go
// into the library under the file's cloud id and the queue row records the outcome.

#include <chrono>
#include <functional>
#include <optional>

#include "db/library/library.h"
#include "interfaces/artwork.h"
#include "interfaces/pusher.h"
#include "lib/context/context.h"
#include "lib/curl/client.h"
#include "lib/worker/task.h"
#include "meta/info.h"
#include "qozcloud/client.h"
#include "upload/file.h"

namespace pellar::upload {

// What every task of the upload manager shares; each must outlive the tasks.
struct TaskServices {
  const qozcloud::Client* storage = nullptr;
  const library::Library* library = nullptr;
  interfaces::ArtworkUploader* artwork = nullptr;  // none: artwork is not uploaded
  interfaces::Pusher* pusher = nullptr;
  const curl::Client* http = nullptr;  // the chunk transfers
  std::chrono::milliseconds chunk_retry_wait = std::chrono::seconds(5);
  int max_chunk_errors = 5;  // failed in a row
};

// The push "upload.updateItem" of a row.
void PushItem(interfaces::Pusher& pusher, const library::UploadItem& row);

class Task final : public worker::Task {
 public:
  // `ctx` cancels the run: before the next chunk, and a chunk in flight.
  Task(Context ctx, File file, const TaskServices& services, std::function<void()> on_end = {});

  void Start() override {}
  void Do() override;
  // Writes the records and saves the row; `on_end` runs last, whatever happened.
  void End() override;

  const std::optional<Error>& Failure() const { return failure_; }

 private:
  Result<meta::Info> Run();
  Status Transfer(ChunkSource& source);
  Status SendChunk(ChunkSource& source);
  void Finish();

  Context ctx_;
  File file_;
  const TaskServices& services_;
  std::function<void()> on_end_;
  std::string upload_url_;
  std::optional<meta::Info> records_;
  std::optional<Error> failure_;
};

// The file name as one percent-encoded path segment: letters, digits and "-._~$&+=:@" stay.
std::string EscapePathSegment(std::string_view name);

}  // namespace pellar::upload
