#pragma once
// The library sync: owns the one connection to the cloud library service (its trusted roots
// learned from the maker's web site, the user's token on every call) and runs the sync while
// the user is signed in and the network is up. A run is a pull at once and then every
// repull interval, the change-stream listener, and up-sync runs whenever a local change is
// queued. Runs start on sign-in (Start, from the database) and on network up; they stop on
// sign-out, network down and at close.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "db/library/library.h"
#include "db/sync/data/store.h"
#include "db/sync/down_sync_client.h"
#include "db/sync/up_sync_client.h"
#include "interfaces/pusher.h"
#include "interfaces/sync.h"
#include "interfaces/token_client.h"
#include "lib/bus/base_receiver.h"
#include "lib/context/context.h"
#include "lib/thread/mutex.h"

namespace pellar::dbsync {

struct ManagerOptions {
  std::string address;  // the cloud library service, "host:port"
  // The maker's web site ("host:port"), whose verified chain are the service's roots.
  std::string certs_target;
  // Certificates trusted besides the system's roots by the site's check, and besides the
  // site's chain by the connection to the service (a private authority of stand-ins).
  std::string extra_roots_pem;
  // Connecting and the certificate fetch each give up after this long.
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds repull_interval{300'000};
  // A broken change stream is opened again after this wait, doubled after each further
  // failure up to 8 times as long, and back to it once a pass received events.
  std::chrono::milliseconds listen_retry{10'000};
  std::chrono::milliseconds up_sync_gather{1'000};
  // While the cloud library cannot be reached, queued changes are tried again after these
  // waits (growing from the first to the longest), so they go once it answers again.
  UpSyncRetry up_sync_retry{.first = std::chrono::seconds(2), .longest = std::chrono::seconds(60)};
  PullOptions pull;
  // When set, New returns at once and connects on a task of its own (the certificate fetch
  // and the connection may take up to twice `connect_timeout`), telling a failure here; a
  // Start that comes meanwhile begins the run once connected. Unset, New connects before it
  // returns.
  std::function<void(const Error&)> connect_failed;
  interfaces::Pusher* pusher = nullptr;  // none: pushes nothing
  // The library written to, LibraryInstance() when null; the cursor store, the process's
  // one (in the data folder) when null.
  const library::Library* library = nullptr;
  syncdata::Store* cursors = nullptr;
};

class Manager final : public interfaces::SyncManager {
 public:
  // Registers "s2", follows the bus (sign-out done, queued changes, network status) and
  // connects (in the background when `connect_failed` is set). The manager is given also when
  // connecting failed, with that error; it connects again at the next network-up report.
  static std::pair<std::unique_ptr<Manager>, Status> New(const std::filesystem::path& data_path,
                                                         interfaces::TokenClient* tokens,
                                                         ManagerOptions options);
  // Stops and waits for every task.
  ~Manager() override;

  // Begins a run in the background and returns at once; nothing when a run is going on,
  // when there is no connection or when no access token is stored. While the connection is
  // being made, the run begins once it stands (unless a Stop came first).
  void Start() override;
  // Ends the run: its calls in flight are cancelled, its tasks write nothing more. Returns
  // at once; WaitStopped waits for the tasks.
  void Stop() override;
  bool WaitStopped(std::chrono::milliseconds timeout) override;
  // The up-sync alone, with its retries, and the last token of the connection when the
  // account has none any more; nothing without a connection.
  void SendQueued(std::chrono::milliseconds timeout) override;

  // True while a pull is in progress.
  bool IsSyncRan() const { return pull_running_; }
  bool Connected();
  // True while the background connection of New is under way.
  bool Connecting();

 private:
  struct Clients;
  Manager(const std::filesystem::path& data_path, interfaces::TokenClient* tokens,
          ManagerOptions options);
  Status ConnectClients();
  // The background connection of New, then the Start that waited for it.
  void ConnectInBackground();
  void HandleEvent(const bus::Event& event);
  // Starts `fn` through SafeStart, counted until it ends.
  void Launch(std::function<void()> fn);
  void PullLoop(const std::shared_ptr<Clients>& clients, const Context& run);
  void Listen(const std::shared_ptr<Clients>& clients, const Context& run);
  // The current run's context and clients; nullopt when none is going on.
  std::optional<std::pair<Context, std::shared_ptr<Clients>>> CurrentRun();

  const std::filesystem::path data_path_;
  interfaces::TokenClient* tokens_;
  ManagerOptions options_;
  library::Library library_;
  interfaces::NullPusher null_pusher_;
  interfaces::Pusher& pusher_;
  std::atomic<bool> pull_running_ = false;

  thread::Mutex mutex_;
  std::shared_ptr<Clients> clients_ GUARDED_BY(mutex_);
  std::optional<Context> run_ GUARDED_BY(mutex_);
  bool connecting_ GUARDED_BY(mutex_) = false;     // the background connection is under way
  bool start_waiting_ GUARDED_BY(mutex_) = false;  // and a Start came meanwhile
  bool closing_ GUARDED_BY(mutex_) = false;        // the destructor has begun
  int tasks_ GUARDED_BY(mutex_) = 0;
  thread::CondVar tasks_done_;
  std::unique_ptr<bus::BaseReceiver> receiver_;
};

}  // namespace pellar::dbsync
