#pragma once
// The download of one track's or playlist item's cloud file into the offline cache, under the
// record's cache key and a path made from its artist, album or playlist and title. A worker
// runs it: Start asks the player service for the download address and the file's length and
// pushes "library.fileDownloadStarted"; Do sends the GET; End stores the whole body, marks
// every record that shares the file and pushes "library.fileDownloaded", or pushes
// "library.fileDownloadError". A file whose length is unknown, or whose body ends short,
// is never stored.

#include <memory>
#include <string>
#include <string_view>

#include "download/tasks/record.h"
#include "download/tasks/services.h"
#include "download/tasks/task.h"
#include "lib/errors/error.h"

namespace pellar::tasks {

// Records that share one cloud file (the tracks of one CUE sheet) share its download and its
// one stored copy: a task waits while another downloads the same file, and then finds it
// stored, marks its own records and fetches nothing.
class NimbFileTask : public Task {
 public:
  NimbFileTask(const Services& services, Record record, std::string file_name);
  ~NimbFileTask() override;

  void Start() override;
  void Do() override;
  void End() override;

  const Record& record() const { return record_; }
  // Whether the offline cache held a complete copy when the task was made.
  bool AlreadyDownloaded() const { return already_downloaded_; }

 private:
  friend Result<std::shared_ptr<NimbFileTask>> NewNimbFileTask(const Services&, std::string_view,
                                                               Kind);
  cache::ItemCache* Offline() const;
  Status Store();
  // The file stored is whole and has the digest its record stores; else it goes.
  Status CheckStored();
  // Whether the record's own copy is whole (its length and every byte stored).
  bool IsComplete() const;
  // Whether a whole copy serves the record: its own, or another record's of the same file,
  // which the record then shares. Copies of the file that are not whole are removed.
  bool UseStoredCopy();
  void ReleaseFile();
  // The file's download address and length.
  void FindTheFile();

  const Services& services_;
  const Record record_;
  bool already_downloaded_ = false;
  // A whole copy serves the record already (made while this task waited): nothing to fetch.
  bool completed_meanwhile_ = false;
  bool removed_broken_ = false;  // a copy of the file that was not whole was removed
  bool holds_file_ = false;      // this task is the one downloading the file
};

// The task for the record of `hex_id`. Fails with "invalid id format: <id>", "can't find track",
// "can't find playlist item", "the record has no cloud file" or "persistent cache not ready".
Result<std::shared_ptr<NimbFileTask>> NewNimbFileTask(const Services& services,
                                                      std::string_view hex_id, Kind kind);

// The record's relative path in the offline cache: [artist, album] folders (the album artist
// for a compilation; for a playlist item, its playlist's folder when the playlist exists), then
// the album name for a partial track or "<track number>-<title>" (the title alone for number
// 0), then "." and the format or, without one, the file item's extension.
std::string OfflineFileName(const library::Library& library, const Record& record);

}  // namespace pellar::tasks
