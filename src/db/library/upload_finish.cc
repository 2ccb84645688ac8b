// The end of upload runs: the records of the files that finished together and their queue
// rows' outcomes, committed at once.

#include <algorithm>
#include <iterator>
#include <optional>

#include "db/library/library.h"

namespace pellar::library {

std::vector<Result<UploadItem>> Library::FinishUploads(std::vector<UploadOutcome> files) const {
  if (auto together = FinishTogether(files)) return std::move(*together);
  // A file whose records failed: each file again in a savepoint of its own, so that it fails
  // alone.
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

std::optional<std::vector<Result<UploadItem>>> Library::FinishTogether(
    const std::vector<UploadOutcome>& files) const {
  std::vector<Result<UploadItem>> saved;
  saved.reserve(files.size());
  Status batch = Transaction([&](Library& tx) -> Status {
    const Library up = tx.UpSyncing();
    std::vector<api::Track> tracks;
    std::vector<size_t> done;  // of saved: the rows done once the tracks are stored
    for (const UploadOutcome& file : files) {
      UploadItem row;
      row.set_id(file.row_id);
      if (Status got = tx.driver_->Get(row); !got) {
        saved.push_back(std::unexpected(got.error()));
        continue;
      }
      std::optional<Error> outcome = file.failure;
      if (!outcome && !file.info) outcome = Error("no records to write");
      if (!outcome && file.info->file_item_id.empty()) {
        outcome = Error("qozcloud file item id is empty");
      }
      if (!outcome) {
        Info info = *file.info;
        if (Status ready = up.ReadyRecords(info, &tracks); !ready) return ready;
        std::ranges::move(info.tracks, std::back_inserter(tracks));
        row.set_error("");  // a finished row carries no error of an earlier attempt
        row.set_status(UploadItemStatusDone);
        done.push_back(saved.size());
        saved.push_back(std::move(row));
        continue;
      }
      row.set_error(outcome->message());
      row.set_status(UploadItemStatusFailed);
      row.set_retries(row.retries() + 1);
      if (Status failed = tx.driver_->Save(row); !failed) {
        saved.push_back(std::unexpected(failed.error()));
      } else {
        saved.push_back(std::move(row));
      }
    }
    if (Status stored = up.UpsertTracks(tracks); !stored) return stored;
    for (size_t at : done) {
      if (Status marked = tx.driver_->Save(*saved[at]); !marked) return marked;
    }
    return {};
  });
  if (!batch) return std::nullopt;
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
