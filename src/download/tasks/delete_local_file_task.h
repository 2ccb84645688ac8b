#pragma once
// The removal of a track's or playlist item's offline copy, run by the delete command itself:
// Do removes the copy's record from the offline cache, and its file unless another record of
// the same cloud file still names it ("library.fileDeleteError" when that fails), End clears the
// offline marks (see UnmarkRemoved) and pushes each record cleared.

#include <memory>
#include <string_view>

#include "download/tasks/record.h"
#include "download/tasks/services.h"
#include "lib/errors/error.h"

namespace pellar::tasks {

class DeleteLocalFileTask {
 public:
  DeleteLocalFileTask(const Services& services, Record record)
      : services_(services), record_(std::move(record)) {}
  void Do();
  void End();

 private:
  const Services& services_;
  const Record record_;
};

// Fails with "invalid id format: <id>", "could not find track" or "could not find playlist
// item".
Result<std::unique_ptr<DeleteLocalFileTask>> NewDeleteLocalFileTask(const Services& services,
                                                                    std::string_view hex_id,
                                                                    Kind kind);

}  // namespace pellar::tasks
