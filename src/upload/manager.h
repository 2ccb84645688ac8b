#pragma once
// The upload manager: queues the audio files found under picked or watched paths as rows of
// the library's upload queue, named from their tags or CUE sheet, and hands the rows one at a
// time to a pool of workers, each running the upload task of one file. It starts on sign-in,
// network up and "upload.start", and stops, cancelling the running uploads, on sign-out,
// network down, "upload.stop" and at exit.
//
// Rows are handed out by one feeder at a time: it takes the next rows in one database
// transaction and has the preparers (one a core, for the manager's life) prepare their files
// ahead of the workers (split, hashed, tags and CUE sheets read); a hander a worker hands the
// prepared tasks on in the order taken, so a worker that ends finds its next task offered
// already. A row stays held from the feeder's taking it until its outcome is saved; Start
// resets the rows left uploading or failed, but never a held one, so no file is uploaded
// twice at once. Nothing is handed out while the storage client has no signed-in account.
// Outcomes of tasks that end within kRecordGather of each other are written in one
// transaction, each file in a savepoint of its own.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "db/library/library.h"
#include "lib/bus/base_receiver.h"
#include "lib/bus/bus.h"
#include "lib/chan/channel.h"
#include "lib/curl/client.h"
#include "lib/thread/mutex.h"
#include "lib/worker/manager.h"
#include "upload/namer.h"
#include "upload/task.h"

namespace pellar::upload {

inline constexpr int64_t kChunkSize = 5 << 20;
// Named rows that go in together.
inline constexpr size_t kNamingBatch = 64;
// Outcomes of ended uploads written in one transaction at most.
inline constexpr size_t kRecordBatch = 64;
// How long the first outcome of a transaction waits for others to join it.
inline constexpr std::chrono::milliseconds kRecordGather{20};
// Files prepared ahead of the workers at most: a few per core.
size_t PreparedAhead();

struct ManagerOptions {
  qozcloud::Client* storage = nullptr;
  const library::Library* library = nullptr;
  interfaces::ArtworkUploader* artwork = nullptr;
  interfaces::Pusher* pusher = nullptr;
  // The settings' CUE priority as it is now; on when not set.
  std::function<bool()> cue_is_priority;
  uint32_t workers = 2;
  int64_t chunk_size = kChunkSize;
  std::chrono::milliseconds chunk_retry_wait = std::chrono::seconds(5);
  // How long a cancellation holds its caller, so running uploads see it before new ones start.
  std::chrono::milliseconds cancel_pause = std::chrono::seconds(1);
  const curl::Client* http = nullptr;  // the process's, needed: the chunk transfers
  bus::Bus* bus = nullptr;             // the process-wide bus when null
};

class Manager {
 public:
  explicit Manager(ManagerOptions options);
  // Stops, lets a trigger that waits for a worker hand its task over, and waits for every
  // trigger and task to end.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Queues the supported audio files under the paths (files or folders; hidden entries,
  // links and other files skipped), starting the feeder as each batch goes in. Runs on the
  // caller's thread.
  void AddFiles(const std::vector<std::string>& paths,
                library::UploadItemPriority priority = library::UploadItemPriorityUser);
  void Start();
  void Stop();
  // Every row, cancelling the running uploads first; or only the rows with an error.
  Status ClearQueue(bool erroneous_only);
  Status DeleteItem(int64_t id);
  // Pushes "upload.updateItem" for every row not done.
  void SendData();

  // Waits until no trigger runs and no task is under way (tests).
  void WaitIdle();

 private:
  void OnEvent(const bus::Event& event);
  // Inserts named rows in one transaction, pushes them and starts the feeder.
  void QueueNamed(std::vector<library::UploadItem>& batch);
  // Queues the audio files at and below `path`; a file not taken for its name is refused.
  void Walk(const std::filesystem::path& path, const std::vector<std::string>& folders,
            library::UploadItemPriority priority, const Context& ctx, Namer& namer);
  // Starts the feeder on a thread of its own, or has the running one look again.
  void Trigger();
  void RunTrigger();
  // A taken row and its task being prepared.
  struct Ahead {
    library::UploadItem row;
    std::future<std::shared_ptr<Task>> task;
  };
  void Feed();
  // Hands the prepared tasks to the workers until `ahead` is closed and empty; once `stopped`
  // (or on finding the uploads stopped) puts each back instead.
  void HandOut(chan::Channel<Ahead>& ahead, chan::Channel<bool>& taken, std::atomic<bool>& stopped);
  // Takes up to `count` rows and holds them; none once stopped.
  std::vector<library::UploadItem> Acquire(size_t count);
  // The task of a taken row, prepared; null when its file cannot be (the row saved failed).
  std::shared_ptr<Task> PrepareRow(library::UploadItem row);
  // A row taken and not handed to a worker goes back to the queue as it was.
  void Unhand(const library::UploadItem& row);
  void Release(int64_t row_id);
  // The recorder: outcomes of ended tasks, written in batches.
  void Record(std::shared_ptr<Task> task);
  void RunRecorder(std::stop_token stop);
  void CancelTasks();
  Context CurrentContext() const;

  ManagerOptions options_;
  struct Preparation;

  TaskServices services_;
  worker::Manager pool_;
  // The taken rows' files are prepared here, on every core, ahead of the workers.
  worker::Manager preparers_;
  bus::Bus& bus_;

  mutable thread::SharedMutex ctx_mu_;
  Context ctx_ GUARDED_BY(ctx_mu_);

  std::atomic<bool> in_progress_{false};
  std::atomic<bool> again_{false};  // a trigger came while the feeder ran

  // Set by Start, cleared by Stop under acquire_mu_: a trigger that runs late hands out no row

  // to a pool whose workers have been stopped.

  bool running_ GUARDED_BY(acquire_mu_) = false;
  std::atomic<bool> closing_{false};

  thread::Mutex acquire_mu_;  // a row's taking and holding, against Start's reset
  thread::Mutex mu_;
  thread::CondVar changed_;
  std::set<int64_t> held_ GUARDED_BY(mu_);
  int background_ GUARDED_BY(mu_) = 0;  // triggers running

  thread::Mutex record_mu_;
  thread::StopCondVar record_changed_;
  std::vector<std::shared_ptr<Task>> ended_ GUARDED_BY(record_mu_);
  std::jthread recorder_;

  std::unique_ptr<bus::BaseReceiver> receiver_;
};

// The process-wide manager: the first call builds it and registers nothing else; later calls
// return it and ignore their options.
Manager& NewManager(ManagerOptions options);
// Null until NewManager built it; the folder watcher queues through it.
Manager* CurrentUploadManager();

}  // namespace pellar::upload
