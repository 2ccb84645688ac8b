/*
 * Rows are added on the walking thread, which works out each one's sheet flag there; naming
 * threads then take them in order by advancing unnamed_, read the tags (and a nearby CUE sheet)
 * outside the lock and mark the row named. The adding thread hands back only the named prefix of
 * slots_, so a slow file holds back the rows behind it but not the other threads. Finish sets the
 * flag that lets idle threads return; without it, joining them would wait forever, so the
 * destructor calls it when it has not run.
 */
#include "upload/namer.h"

#include <algorithm>

#include "meta/cue_files.h"
#include "meta/sheet_search.h"
#include "upload/cue_meta.h"

namespace pellar::upload {

namespace fs = std::filesystem;

Namer::Namer(size_t batch, Queue queue)
    : batch_(std::max<size_t>(1, batch)), queue_(std::move(queue)) {}

Namer::~Namer() {
  if (!finished_) Finish();
}

void Namer::NameRow(library::UploadItem& row, const meta::Info& info) {
  row.set_artist(info.artist.name());
  row.set_album(info.album.name());
  if (info.tracks.size() == 1) row.set_track(info.tracks.front().name());
  row.set_is_album(info.tracks.size() > 1);
}

bool Namer::NearSheet(const fs::path& file) {
  bool near = false;
  for (fs::path& folder : meta::SheetFolders(file)) {
    // try_emplace finds a folder seen before; only a newly added one is scanned with DirHasCUE, so
    // files sharing a folder cost one scan.
    auto [known, added] = has_sheet_.try_emplace(std::move(folder), false);
    if (added) known->second = meta::DirHasCUE(known->first);
    near |= known->second;
  }
  return near;
}

void Namer::Add(library::UploadItem row) {
  const bool near_sheet = NearSheet(row.file_path());
  size_t waiting = 0;
  {
    thread::MutexLock lock(mu_);
    slots_.push_back({.row = std::move(row), .near_sheet = near_sheet});
    waiting = slots_.size() - unnamed_;
  }
  // If every thread is busy, the check below starts another: with no thread yet, the first Add
  // sees 1 waiting and starts one. hardware_concurrency may report 0, hence the floor of one.
  work_.NotifyOne();
  // A thread more while rows wait for one, up to one a core.
  if (waiting > threads_.size() &&
      threads_.size() < std::max(1u, std::thread::hardware_concurrency()))
    threads_.emplace_back([this] { Name(); });
  HandBack(false);
}

void Namer::Finish() {
  {
    thread::MutexLock lock(mu_);
    finishing_ = true;
  }
  work_.NotifyAll();
  HandBack(true);
  threads_.clear();  // joined: each has found nothing left
  finished_ = true;
}

void Namer::Name() {
  for (;;) {
    Slot* slot = nullptr;
    {
      thread::MutexLock lock(mu_);
      while (unnamed_ == slots_.size() && !finishing_) work_.Wait(mu_);
      if (unnamed_ == slots_.size()) return;
      // HandBack never pops a slot before it is named, so this pointer outlives the unlocked
      // parsing below.
      slot = &slots_[unnamed_++];
    }
    const fs::path path = slot->row.file_path();
    meta::Info info = meta::Parse(path);
    if (slot->near_sheet) MetaFromCUE(path, info);
    NameRow(slot->row, info);
    {
      thread::MutexLock lock(mu_);
      slot->named = true;
    }
    named_.NotifyAll();
  }
}

size_t Namer::LeadingNamed() const {
  size_t n = 0;
  while (n < slots_.size() && n < batch_ && slots_[n].named) ++n;
  return n;
}

void Namer::HandBack(bool rest) {
  for (;;) {
    std::vector<library::UploadItem> named;
    {
      thread::MutexLock lock(mu_);
      size_t ready = LeadingNamed();
      if (rest) {
        // LeadingNamed stops at batch_, so this waits for the first min(batch_, size) slots: with
        // 70 slots and batch 64, first 64, then the last 6 on the next round.
        while (ready < std::min(batch_, slots_.size())) {
          named_.Wait(mu_);
          ready = LeadingNamed();
        }
      }
      if (ready == 0 || (!rest && ready < batch_)) return;
      named.reserve(ready);
      for (size_t i = 0; i < ready; ++i) {
        named.push_back(std::move(slots_.front().row));
        slots_.pop_front();
      }
      // unnamed_ indexes slots_, so popping the front shifts it; each popped slot was named, hence
      // taken, so it cannot go below zero.
      unnamed_ -= ready;
    }
    // Called outside mu_, so a slow callback does not hold up the naming threads.
    queue_(named);
  }
}

}  // namespace pellar::upload
