/*
 * Builds and runs the removal of one record's offline copy. NewDeleteLocalFileTask reads the
 * record from the library, and the caller then runs Do and End, in that order, on its own thread.
 */
#include "download/tasks/delete_local_file_task.h"

#include "download/tasks/marks.h"
#include "lib/log/log.h"

namespace pellar::tasks {

Result<std::unique_ptr<DeleteLocalFileTask>> NewDeleteLocalFileTask(const Services& services,
                                                                    std::string_view hex_id,
                                                                    Kind kind) {
  // The not-found message depends on `kind`.
  auto record = ReadRecord(*services.library, hex_id, kind, "could not find track",
                           "could not find playlist item");
  if (!record) return Fail(record.error());
  return std::make_unique<DeleteLocalFileTask>(services, std::move(*record));
}

void DeleteLocalFileTask::Do() {
  cache::ItemCache* offline = services_.offline ? services_.offline() : nullptr;
  // When there is no offline cache, the removal counts as a failure and is logged and pushed like
  // any other.
  Status deleted = offline
                       ? offline->DeleteSharedItem(record_.CacheKey(), record_.FileItemId() + "_")
                       : Fail("persistent cache not ready");
  if (!deleted) {
    log::Error("failed to delete local file: '" + record_.Id() + "'", {{"error", deleted.error()}});
    PushId(services_, "fileDeleteError", record_);
  }
}

void DeleteLocalFileTask::End() {
  // This runs even after Do failed, since Manager::Delete calls End whatever Do did.
  UnmarkRemoved(services_, record_, services_.offline ? services_.offline() : nullptr);
}

}  // namespace pellar::tasks
