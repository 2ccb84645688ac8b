#pragma once
// The download manager: runs the offline downloads of cloud tracks and playlist items on a pool
// of two workers, and their removal on the caller's thread. Downloads wait in an in-memory
// queue, drained by the workers in order; the workers stop on sign-out and when the interface
// reports the network down (each after its current download), and run again on sign-in and
// network up. What waits in the queue survives those changes; with a queue file, the end of
// the process too: the downloads of records not yet fetched are queued again at the first
// sign-in after a start (those whose records the library holds only after the sign-in's first
// pull, once it is done), each fetched once, and what a killed process left half-written is
// removed first.
//
//   download::Manager* downloads = download::NewManager({.services = {...}});
//   rpc::SetCommands(download::Commands(*downloads));
//   downloads->Start();
//
// Safe from any thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "download/tasks/nimb_file_task.h"
#include "download/tasks/record.h"
#include "download/tasks/services.h"
#include "lib/buckets/bucket_store.h"
#include "lib/bus/base_receiver.h"
#include "lib/bus/bus.h"
#include "lib/thread/mutex.h"
#include "lib/worker/manager.h"

namespace pellar::download {

struct Options {
  tasks::Services services;
  bus::Bus* bus = nullptr;  // the process-wide bus when null
  uint32_t workers = 2;
  // Where the downloads not yet ended are kept; none: in memory only.
  std::filesystem::path queue_file;
};

class Manager {
 public:
  // Follows BusLoggedIn, BusLoggedOut, BusNetworkStatus and BusLibraryPulled; no worker runs
  // until Start.
  explicit Manager(Options options);
  // Stops following the bus and the workers, and waits for the downloads they run.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Workers are made until there are as many as the maximum.
  void Start();
  // Every worker stops after its current download.
  void Close();
  size_t WorkersCount() const { return pool_.WorkersCount(); }
  // Downloads waiting for a worker.
  size_t QueuedTasks() const { return pool_.QueuedTasks(); }
  // Waits until every worker stopped so far has ended.
  void WaitStopped() { pool_.Wait(); }

  struct Queued {
    std::vector<std::string> ids;               // as received
    std::map<std::string, std::string> failed;  // id -> why no download was made
  };
  // Queues a download of each record, in order, pushing "library.fileAddedToDownload" (and
  // "library.fileDownloaded" at once for a record whose copy is complete) or
  // "library.fileDownloadError" with the identifier as received.
  Queued Download(const std::vector<std::string>& ids, tasks::Kind kind);
  // Removes each record's offline copy on the calling thread; the identifiers whose record
  // was found.
  std::vector<std::string> Delete(const std::vector<std::string>& ids, tasks::Kind kind);
  // Queues a fetch of the address whose body is discarded. Only http and https addresses,
  // without a NUL, CR, LF or space.
  Status DownloadURL(const std::string& url);

 private:
  class QueuedTask;
  void Queue(std::shared_ptr<worker::Task> task, std::string stored_key = {});
  void OnEvent(const bus::Event& event);
  // Pushes the download of `id` as added and queues it, kept in the queue file; pushes it as
  // downloaded at once when its copy is complete (and, `resumed` from before, forgets it).
  void Add(std::shared_ptr<tasks::NimbFileTask> task, tasks::Kind kind, const std::string& id,
           bool resumed);
  // Keeps `key` in the queue file for one more download; its key, or "" when none is kept.
  std::string Hold(std::string key);
  // Queues again the downloads left in the queue file by an earlier process. One whose record
  // the library does not hold waits for a pull; once `pulled`, it is given up.
  void Resume(bool pulled);
  // A download queued under `stored_key` has ended, or one left from before is given up: the
  // key leaves the queue file once no download of this process holds it.
  void Forget(const std::string& stored_key);

  const tasks::Services services_;
  bus::Bus& bus_;
  // Whether the workers should run; a worker that was told to stop but still takes a task
  // puts it back.
  std::atomic<bool> running_ = true;
  worker::Manager pool_;
  std::unique_ptr<buckets::BucketStore> stored_;  // null without a queue file
  thread::Mutex mutex_;
  // The queue file's keys as the process started, not yet queued again.
  std::set<std::string> from_before_ GUARDED_BY(mutex_);
  // The keys of the downloads queued and not ended, with how many hold each.
  std::map<std::string, int> holding_ GUARDED_BY(mutex_);
  // Files unfinished from before are a killed process's; later ones may be being written.
  const std::filesystem::file_time_type started_ = std::filesystem::file_time_type::clock::now();
  std::unique_ptr<bus::BaseReceiver> receiver_;
};

// The process-wide manager, built by the first call (later calls return it and ignore their
// options).
Manager* NewManager(Options options);
// Null until NewManager built it.
Manager* ManagerInstance();

}  // namespace pellar::download
