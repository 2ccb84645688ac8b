#include "download/tasks/nimb_file_task.h"

#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "cache/errors.h"
#include "cache/item_name.h"
#include "download/tasks/marks.h"
#include "download/tasks/to_path.h"
#include "lib/log/log.h"
#include "lib/thread/mutex.h"
#include "lib/utils/process_instance.h"

namespace pellar::tasks {
namespace {

template <class R>
std::string FilePart(const R& record, bool partial) {
  if (partial) return record.albumname();
  if (record.tracknumber() == 0) return record.name();
  return std::to_string(record.tracknumber()) + "-" + record.name();
}

template <class R>
std::string Extension(const R& record) {
  return record.formatname().empty() ? record.fileitemext() : record.formatname();
}

// The names that running downloads are writing, so that two downloads never pick one file.
class NameReservations {
 public:
  // `name`, or "<stem> (2)<extension>" and so on when a file of that name exists below root
  // or another download is writing it; reserved until Release.
  Result<std::string> Reserve(const std::filesystem::path& root, const std::string& name) {
    const std::filesystem::path wanted(name);
    thread::MutexLock lock(mutex_);
    for (int n = 1;; ++n) {
      std::filesystem::path candidate = wanted;
      if (n > 1) {
        candidate.replace_filename(
            FitName(wanted.filename().string(), " (" + std::to_string(n) + ")"));
      }
      auto path = cache::ItemFilePath(root, candidate.string());
      if (!path) return Fail(path.error());
      std::error_code ec;
      if (reserved_.contains(*path) ||
          std::filesystem::exists(std::filesystem::symlink_status(*path, ec)))
        continue;
      reserved_.insert(*path);
      return candidate.string();
    }
  }
  void Release(const std::filesystem::path& root, const std::string& name) {
    thread::MutexLock lock(mutex_);
    if (auto path = cache::ItemFilePath(root, name)) reserved_.erase(*path);
  }

 private:
  thread::Mutex mutex_;
  std::set<std::filesystem::path> reserved_ GUARDED_BY(mutex_);
};

NameReservations& Reservations() {
  constinit static utils::ProcessInstance<NameReservations> instance;
  return **instance.Make([] { return std::make_unique<NameReservations>(); });
}

// The cloud files being downloaded now: one download at a time for each.
class FileDownloads {
 public:
  // Waits while another task downloads `file`, then holds it until Release.
  void Hold(const std::string& file) {
    thread::MutexLock lock(mutex_);
    while (held_.contains(file)) released_.Wait(mutex_);
    held_.insert(file);
  }
  void Release(const std::string& file) {
    thread::MutexLock lock(mutex_);
    held_.erase(file);
    released_.NotifyAll();
  }

 private:
  thread::Mutex mutex_;
  thread::CondVar released_;
  std::set<std::string> held_ GUARDED_BY(mutex_);
};

FileDownloads& Downloads() {
  constinit static utils::ProcessInstance<FileDownloads> instance;
  return **instance.Make([] { return std::make_unique<FileDownloads>(); });
}

}  // namespace

std::string OfflineFileName(const library::Library& library, const Record& record) {
  std::vector<std::string> parts;
  std::string file, extension;
  if (record.kind == Kind::kTrack) {
    const api::Track& t = record.track;
    parts = {t.iscompilation().v() ? t.albumartistname() : t.artistname(), t.albumname()};
    file = FilePart(t, t.partial().v());
    extension = Extension(t);
  } else {
    const api::PlaylistItem& i = record.item;
    if (auto playlist = library.Playlist(i.playlistid())) {
      parts = {playlist->name()};
    } else {
      parts = {i.artistname(), i.albumname()};
    }
    file = FilePart(i, i.partial().v());
    extension = Extension(i);
  }
  // The extension is one more name from the library: it may not add a folder either.
  parts.push_back(file + "." + (extension.empty() ? "" : PathElement(extension)));
  return ToPath(parts);
}

NimbFileTask::NimbFileTask(const Services& services, Record record, std::string file_name)
    : Task(*services.http, "", std::move(file_name), services.idle_timeout),
      services_(services),
      record_(std::move(record)) {}

Result<std::shared_ptr<NimbFileTask>> NewNimbFileTask(const Services& services,
                                                      std::string_view hex_id, Kind kind) {
  auto record =
      ReadRecord(*services.library, hex_id, kind, "can't find track", "can't find playlist item");
  if (!record) return Fail(record.error());
  cache::ItemCache* offline = services.offline ? services.offline() : nullptr;
  if (!offline) {
    log::Debug("persistent cache not ready");
    return Fail("persistent cache not ready");
  }
  std::string name = OfflineFileName(*services.library, *record);
  auto task = std::make_shared<NimbFileTask>(services, std::move(*record), std::move(name));
  task->already_downloaded_ = task->IsComplete();
  return task;
}

cache::ItemCache* NimbFileTask::Offline() const {
  return services_.offline ? services_.offline() : nullptr;
}

bool NimbFileTask::IsComplete() const {
  cache::ItemCache* offline = Offline();
  cache::ItemPtr copy = offline ? offline->GetItem(record_.CacheKey()) : nullptr;
  return copy && copy->IsWhole();
}

NimbFileTask::~NimbFileTask() { ReleaseFile(); }

void NimbFileTask::ReleaseFile() {
  if (std::exchange(holds_file_, false)) Downloads().Release(record_.FileItemId());
}

bool NimbFileTask::UseStoredCopy() {
  cache::ItemCache* offline = Offline();
  if (!offline) return false;
  if (IsComplete()) return true;
  const std::string sharers = record_.FileItemId() + "_";
  // A copy cut short or changed is no copy: it goes, with every record that names it, so that
  // a download stores the file anew under its own name.
  std::set<std::string> broken;
  for (const cache::ItemPtr& copy : offline->GetItemsByPrefix(sharers, 0))
    if (!copy->IsWhole()) broken.insert(copy->Meta().name);
  for (const cache::ItemPtr& copy : offline->GetItemsByPrefix(sharers, 0)) {
    if (!broken.contains(copy->Meta().name)) continue;
    if (Status removed = offline->DeleteItem(copy->ID()); !removed)
      log::Warn("could not remove a broken offline copy", {{"error", removed.error()}});
    removed_broken_ = true;
  }
  for (const cache::ItemPtr& copy : offline->GetItemsByPrefix(sharers, 0)) {
    if (!copy->IsWhole()) continue;
    if (Status shared = offline->ShareItem(record_.CacheKey(), copy->ID()); !shared) {
      log::Warn("could not share an offline copy", {{"error", shared.error()}});
      continue;
    }
    if (IsComplete()) return true;
  }
  return false;
}

void NimbFileTask::Start() {
  Downloads().Hold(record_.FileItemId());
  holds_file_ = true;
  // A copy made meanwhile (by the task of another track of the same file) leaves nothing to
  // fetch; the interface still hears of this download's start, as of every other.
  if (!(completed_meanwhile_ = UseStoredCopy())) FindTheFile();
  PushId(services_, "fileDownloadStarted", record_);
}

void NimbFileTask::FindTheFile() {
  if (record_.FileItemId().empty()) {
    log::Error("can't get download url", {{"error", "the record has no cloud file"}});
  } else if (!services_.download_url) {
    log::Error("can't get download url", {{"error", "player service is not available"}});
  } else if (auto url = services_.download_url(record_.FileItemId()); !url) {
    log::Error("can't get download url", {{"error", url.error()}});
  } else {
    url_ = std::move(*url);
  }
  (void)Size();
}

Status NimbFileTask::Store() {
  if (BodyFailure()) return Fail(*BodyFailure());
  auto size = Size();
  if (!size) {
    log::Debug("could not get task file size: " + size.error().message());
    return Fail(size.error());
  }
  if (*size == 0) return Fail("the file's size is unknown");
  cache::ItemCache* offline = Offline();
  if (!offline) return Fail("persistent cache not ready");
  // A file of the same name (another record's copy, or one of the user's) is never replaced.
  const std::filesystem::path root = offline->GetPath();
  auto name = Reservations().Reserve(root, Name());
  if (!name) return Fail(name.error());
  file_name_ = *name;
  Status added = offline->AddItem(record_.CacheKey(), *this, *size, file_name_);
  Reservations().Release(root, file_name_);
  return added;
}

Status NimbFileTask::CheckStored() {
  cache::ItemCache* offline = Offline();
  if (!offline) return Fail("persistent cache not ready");
  cache::ItemPtr copy = offline->GetItem(record_.CacheKey());
  if (copy && copy->IsWhole(record_.FileItemSha1())) return {};
  if (Status removed = offline->DeleteItem(record_.CacheKey()); !removed)
    log::Warn("could not remove a broken offline copy", {{"error", removed.error()}});
  return Fail("the file stored is not the one its record names");
}

void NimbFileTask::Do() {
  if (!completed_meanwhile_) Task::Do();
}

void NimbFileTask::End() {
  struct Release {
    NimbFileTask& task;
    ~Release() { task.ReleaseFile(); }
  } release{*this};
  if (completed_meanwhile_) {
    // Marked even when the copy was there before: a quit may have come before its marks.
    MarkSharing(services_, record_);
    PushId(services_, "fileDownloaded", record_);
    return;
  }
  Status stored = Store();
  if (stored) stored = CheckStored();
  if (!stored) {
    log::Error("failed to save file from track: '" + Name() + "'", {{"error", stored.error()}});
    PushId(services_, "fileDownloadError", record_);
    // The broken copy it was to replace went: so do the marks of the records it served.
    if (removed_broken_) UnmarkRemoved(services_, record_, Offline());
    (void)Close();
    return;
  }
  MarkSharing(services_, record_);
  PushId(services_, "fileDownloaded", record_);
  (void)Close();
}

}  // namespace pellar::tasks
