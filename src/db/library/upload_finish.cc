// The end of upload runs: the records of the files that finished together and their queue
// rows' outcomes, committed at once.

#include "db/library/library.h"

namespace pellar::library {

std::vector<Result<UploadItem>> Library::FinishUploads(std::vector<UploadOutcome> files) const {
  std::vector<Result<UploadItem>> saved;
  saved.reserve(files.size());
  Status batch = Transaction([&](Library& tx) -> Status {
    for (UploadOutcome& file : files) saved.push_back(tx.FinishUpload(file));
    return {};
  });
  if (!batch) {
    saved.assign(files.size(), std::unexpected(batch.error()));
  }
  return saved;
}

Result<UploadItem> Library::FinishUpload(UploadOutcome& file) const {
  UploadItem row;
  row.set_id(file.row_id);
  if (Status got = driver_->Get(row); !got) return std::unexpected(got.error());
  std::optional<Error> outcome = file.failure;
  if (!outcome && !file.info) outcome = Error("no records to write");
  if (!outcome) {
    // The records and the row's outcome stand or fall together.
    UploadItem done = row;
    Status written = Transaction([&](Library& one) -> Status {
      if (Status imported = one.Write(std::move(*file.info)); !imported) return imported;
      done.set_error("");  // a finished row carries no error of an earlier attempt
      done.set_status(UploadItemStatusDone);
      return one.Driver().Save(done);
    });
    if (written) return done;
    outcome = written.error();
  }
  row.set_error(outcome->message());
  row.set_status(UploadItemStatusFailed);
  row.set_retries(row.retries() + 1);
  if (Status failed = driver_->Save(row); !failed) return std::unexpected(failed.error());
  return row;
}

}  // namespace pellar::library
