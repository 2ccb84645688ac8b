/*
 * Runs the library sync over one connection to the cloud service. It builds the channel and the
 * down- and up-sync clients, publishes them as one shared Clients record, and starts a run of
 * three counted tasks (the repeating pull, the change-stream listener and a first up-sync) under
 * one cancellable context. Bus events drive it: network up connects when needed and starts a run,
 * network down stops it, sign-out drops the resume token, and a queued change may launch an
 * up-sync task during a run. Every task is counted in tasks_ under mutex_, and the destructor
 * waits for that count to reach zero.
 */
#include "db/sync/manager.h"

#include "compressor/s2.h"
#include "db/sync/access_token.h"
#include "db/sync/certs.h"
#include "grpc/channel.h"
#include "lib/bus/bus.h"
#include "lib/log/log.h"
#include "lib/utils/backoff.h"
#include "lib/utils/safe_start.h"

namespace pellar::dbsync {

// The connection and the clients over it, published together.
struct Manager::Clients {
  // Tasks hold this record by shared pointer, so a later connection that replaces clients_ keeps
  // the running tasks' channel and clients alive until those tasks end.
  std::shared_ptr<grpc::Channel> channel;
  std::shared_ptr<AccessTokenConnection> connection;
  std::unique_ptr<DownSyncClient> down;
  std::unique_ptr<UpSyncClient> up;
};

namespace {

// When the options give no library and LibraryInstance returns null, log::Fatal is called rather
// than forming a null reference.
const library::Library& LibraryOf(const ManagerOptions& options) {
  if (options.library) return *options.library;
  library::Library* instance = library::LibraryInstance();
  if (!instance) log::Fatal("the library sync was built before the library");
  return *instance;
}

}  // namespace

// options_ is declared before library_, and null_pusher_ before pusher_, so both reads here see
// members that are already constructed.
Manager::Manager(const std::filesystem::path& data_path, interfaces::TokenClient* tokens,
                 ManagerOptions options)
    : data_path_(data_path),
      tokens_(tokens),
      options_(std::move(options)),
      library_(LibraryOf(options_).NotUpSyncing()),
      pusher_(options_.pusher ? *options_.pusher : null_pusher_) {}

std::pair<std::unique_ptr<Manager>, Status> Manager::New(const std::filesystem::path& data_path,
                                                         interfaces::TokenClient* tokens,
                                                         ManagerOptions options) {
  compressor::RegisterS2();
  std::unique_ptr<Manager> manager(new Manager(data_path, tokens, std::move(options)));
  Manager* self = manager.get();
  // The handler captures the raw manager, which is why the destructor unsubscribes and resets the
  // receiver before anything else.
  manager->receiver_ = std::make_unique<bus::BaseReceiver>(
      [self](const bus::Event& event) { self->HandleEvent(event); }, &utils::ErrorLogger());
  bus::Subscribe(manager->receiver_.get(), 1,
                 {bus::BusNetworkStatus, bus::BusUpSyncItemAdded, bus::BusLoggedOut});
  // connecting_ is set before the task launches, so a Start that arrives at once is deferred
  // through start_waiting_ instead of being dropped for lack of clients.
  if (manager->options_.connect_failed) {
    {
      thread::MutexLock lock(manager->mutex_);
      manager->connecting_ = true;
    }
    manager->Launch([self] { self->ConnectInBackground(); });
    return {std::move(manager), Status()};
  }
  Status connected = manager->ConnectClients();
  return {std::move(manager), connected};
}

void Manager::ConnectInBackground() {
  Status connected = ConnectClients();
  bool start = false;
  {
    thread::MutexLock lock(mutex_);
    connecting_ = false;
    // start_waiting_ is taken under the same lock that ends connecting_, so a concurrent Start is
    // either recorded here or sees connecting_ false and runs itself.
    start = std::exchange(start_waiting_, false);
  }
  // On failure a waiting Start is dropped too; the next network-up report, finding no clients and
  // no connection under way, connects again.
  if (!connected) {
    options_.connect_failed(connected.error());
    return;
  }
  if (start) Start();
}

Manager::~Manager() {
  bus::Unsubscribe(receiver_.get(),
                   {bus::BusNetworkStatus, bus::BusUpSyncItemAdded, bus::BusLoggedOut});
  receiver_.reset();  // its handler uses this manager
  {
    thread::MutexLock lock(mutex_);
    closing_ = true;  // a connection made from here on starts no run
  }
  Stop();
  thread::MutexLock lock(mutex_);
  while (tasks_ > 0) tasks_done_.Wait(mutex_);  // the tasks use this manager
}

bool Manager::Connected() {
  thread::MutexLock lock(mutex_);
  return clients_ != nullptr;
}

bool Manager::Connecting() {
  thread::MutexLock lock(mutex_);
  return connecting_;
}

Status Manager::ConnectClients() {
  if (!tokens_) return Fail("the library sync has no token source");
  syncdata::Store* cursors = options_.cursors;
  if (!cursors) {
    // NewSyncDataStore returns the process's first store whatever the path, together with the
    // first open's error, so a failed first open fails each connection attempt here.
    auto [store, opened] = syncdata::NewSyncDataStore(data_path_ / "sync-data");
    if (!opened) return Fail(opened.error().wrap("could not create sync data storage"));
    cursors = store;
  }
  auto pem = FetchCerts(options_.certs_target, options_.extra_roots_pem, options_.connect_timeout);
  if (!pem) return Fail(pem.error().wrap("could not fetch certs"));
  // An empty result is refused even though the fetch succeeded: the channel's roots would then be
  // extra_roots_pem alone.
  if (pem->empty()) return Fail("could not add certs from PEM");
  auto channel = grpc::Channel::Create({.target = options_.address,
                                        .roots_pem = *pem + options_.extra_roots_pem,
                                        .compressor = "s2",
                                        .max_receive_message_size = 20'480'000,
                                        .connect_timeout = options_.connect_timeout});
  if (!channel) return Fail(channel.error().wrap("could not connect to the API server"));
  // The record is built whole before the lock and published in one assignment, so CurrentRun and
  // Start never see a half-made set.
  auto clients = std::make_shared<Clients>();
  clients->channel = std::move(*channel);
  clients->connection = std::make_shared<AccessTokenConnection>(clients->channel, *tokens_);
  clients->down = std::make_unique<DownSyncClient>(clients->connection, *cursors, library_, pusher_,
                                                   options_.pull);
  clients->up = std::make_unique<UpSyncClient>(clients->connection, library_, pusher_,
                                               options_.up_sync_gather, options_.up_sync_retry);
  thread::MutexLock lock(mutex_);
  clients_ = std::move(clients);
  return {};
}

void Manager::Launch(std::function<void()> fn) {
  {
    thread::MutexLock lock(mutex_);
    // The task is counted before it starts, so a destructor or WaitStopped running meanwhile
    // already waits for it.
    ++tasks_;
  }
  utils::SafeStart(
      [this, fn = std::move(fn)] {
        // Done decrements and notifies from its destructor, so the count falls even when fn
        // throws.
        struct Done {
          Manager* manager;
          ~Done() {
            thread::MutexLock lock(manager->mutex_);
            --manager->tasks_;
            manager->tasks_done_.NotifyAll();
          }
        } done{this};
        fn();
      },
      &utils::ErrorLogger());
}

std::optional<std::pair<Context, std::shared_ptr<Manager::Clients>>> Manager::CurrentRun() {
  thread::MutexLock lock(mutex_);
  // Both values are copied under the lock; a stopped run (run_ reset or its context done) or a
  // missing connection yields nothing.
  if (!run_ || run_->Done() || !clients_) return std::nullopt;
  return std::make_pair(*run_, clients_);
}

void Manager::Start() {
  Context run = Context::Background();
  std::shared_ptr<Clients> clients;
  {
    thread::MutexLock lock(mutex_);
    if (closing_) return;
    if (connecting_) {
      start_waiting_ = true;
      return;
    }
    // A run still going, or no connection yet, makes this Start do nothing; a cancelled run_
    // counts as ended.
    if ((run_ && !run_->Done()) || !clients_) return;
    if (!tokens_ || tokens_->Get().empty()) {
      log::Info("nobody is signed in: the library sync does not start");
      return;
    }
    run = Context::WithCancel(Context::Background());
    run_ = run;
    clients = clients_;
  }
  // A Stop from here on cancels `run`, and the tasks end at once.
  Launch([this, clients, run] { PullLoop(clients, run); });
  Launch([this, clients, run] { Listen(clients, run); });
  // Changes queued while no run was going on.
  Launch([clients, run] { clients->up->Sync(run); });
}

void Manager::Stop() {
  thread::MutexLock lock(mutex_);
  start_waiting_ = false;
  // Resetting run_ lets the next Start begin a new run while the old tasks may still be ending;
  // only WaitStopped waits for them.
  if (run_) run_->Cancel();
  run_.reset();
}

bool Manager::WaitStopped(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  thread::MutexLock lock(mutex_);
  while (tasks_ > 0)
    if (!tasks_done_.WaitUntil(mutex_, deadline) && tasks_ > 0) return false;
  return true;
}

void Manager::SendQueued(std::chrono::milliseconds timeout) {
  std::shared_ptr<Clients> clients;
  {
    thread::MutexLock lock(mutex_);
    if (closing_) return;
    clients = clients_;
  }
  if (!clients) return;
  clients->connection->HoldToken(true);
  clients->up->Sync(Context::WithTimeout(Context::Background(), timeout));
  clients->connection->HoldToken(false);
}

void Manager::PullLoop(const std::shared_ptr<Clients>& clients, const Context& run) {
  // The run pulls at once, then again after each repull_interval, until WaitFor reports the run's
  // context done. A failed pull is logged only when the run wasn't stopped, since a stop makes
  // Sync fail too.
  do {
    pull_running_ = true;
    if (Status pulled = clients->down->Sync(run); !pulled && !run.Done())
      log::Error("downSync error", {{"error", pulled.error()}});
    pull_running_ = false;
  } while (!run.WaitFor(options_.repull_interval));
}

void Manager::Listen(const std::shared_ptr<Clients>& clients, const Context& run) {
  int failures = 0;
  while (!run.Done()) {
    int received = 0;
    Status pass = clients->down->ListenForUpdates(run, &received);
    if (pass) return;  // stopped, or the service ended the stream: not again in this run
    // A pass that took events resets the backoff. With the 10 s default, the waits run 10, 20, 40
    // and 80 s, then stay at 80 s.
    if (received > 0) failures = 0;
    log::Warn("listening to change events error: " + pass.error().message());
    const auto wait =
        utils::DoublingBackoff(options_.listen_retry, options_.listen_retry * 8, failures);
    ++failures;
    if (run.WaitFor(wait)) return;
  }
}

void Manager::HandleEvent(const bus::Event& event) {
  switch (event.type) {
    case bus::BusLoggedOut: {
      thread::MutexLock lock(mutex_);
      // clients_ is read under mutex_, which guards it; clearing the token makes the next stream
      // pass start without one.
      if (clients_) clients_->down->SetResumeToken("");
      break;
    }
    case bus::BusUpSyncItemAdded:
      // Most changes come while a run is going on, which takes them without a thread.
      if (auto current = CurrentRun(); current && current->second->up->Claim())
        Launch([current = *current] { current.second->up->RunClaimed(current.first); });
      break;
    case bus::BusNetworkStatus: {
      // any_cast on a pointer yields null for any other type, so a malformed event is logged
      // instead of throwing.
      const bool* up = std::any_cast<bool>(&event.data);
      if (!up) {
        log::Error("unexpected " + std::to_string(event.type) + " data type",
                   {{"error", std::string("expect bool, got ") + event.data.type().name()}});
        break;
      }
      if (!*up) {
        Stop();
        break;
      }
      // A connection already under way is left alone; the Start below then defers itself until
      // that connection stands. A failed connect skips the Start.
      if (!Connected() && !Connecting()) {
        if (Status connected = ConnectClients(); !connected) {
          log::Error("could not connect api clients", {{"error", connected.error()}});
          break;
        }
      }
      Start();
      break;
    }
    default:
      break;
  }
}

}  // namespace pellar::dbsync
