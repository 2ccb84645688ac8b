#pragma once
// Names the rows of a walk from their files' tags or CUE sheets on every core while the walk
// goes on, and hands them back in the order they were added, a batch at a time. The naming
// threads run for the whole walk instead of meeting again after each batch, so neither the
// walk nor a batch's slowest file holds the other cores up.
//
//   Namer namer(kNamingBatch, [&](std::vector<library::UploadItem>& named) { Insert(named); });
//   for (...) namer.Add(std::move(row));  // returns at once; may hand named rows back
//   namer.Finish();                       // hands back the rest, named
//
// The callback runs on the thread that calls Add or Finish, never on a naming thread.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "db/library/queues.pb.h"
#include "lib/thread/mutex.h"
#include "meta/info.h"

namespace pellar::upload {

class Namer {
 public:
  using Queue = std::function<void(std::vector<library::UploadItem>& named)>;

  // `batch` rows go back at once; fewer only from Finish.
  Namer(size_t batch, Queue queue);
  // Finish, when it has not run.
  ~Namer();
  Namer(const Namer&) = delete;
  Namer& operator=(const Namer&) = delete;

  // Queues the row for naming; the rows named so far go back in whole batches.
  void Add(library::UploadItem row);
  // Waits for every row added to be named and hands them all back.
  void Finish();

  // The row's names from the file's records: artist, album, and the track when there is one.
  static void NameRow(library::UploadItem& row, const meta::Info& info);

 private:
  struct Slot {
    library::UploadItem row;
    bool near_sheet = false;  // a folder that may hold its sheet holds one
    bool named = false;
  };

  // Whether one of the folders that may hold a sheet of the file holds one; each folder is
  // looked at once.
  bool NearSheet(const std::filesystem::path& file);
  void Name();
  // Hands back the named rows at the front: whole batches, or all of them when `rest`.
  void HandBack(bool rest);
  // The named rows at the front, up to a batch.
  size_t LeadingNamed() const REQUIRES(mu_);

  const size_t batch_;
  const Queue queue_;
  std::map<std::filesystem::path, bool> has_sheet_;  // the adding thread's alone
  std::vector<std::jthread> threads_;                // the adding thread's alone

  thread::Mutex mu_;
  thread::CondVar work_;   // a row was added, or the walk ended
  thread::CondVar named_;  // a row was named
  // The rows not handed back, in the order added; a naming thread works on one outside the
  // lock (a deque keeps the others in place as rows are added and handed back).
  std::deque<Slot> slots_ GUARDED_BY(mu_);
  size_t unnamed_ GUARDED_BY(mu_) = 0;  // the first slot no thread has taken
  bool finishing_ GUARDED_BY(mu_) = false;
  bool finished_ = false;
};

}  // namespace pellar::upload
