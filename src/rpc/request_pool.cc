#include "rpc/request_pool.h"

#include <algorithm>
#include <list>
#include <thread>

#include "lib/chan/channel.h"
#include "lib/sync/mutex.h"

namespace pellar::rpc {
namespace {

using Clock = std::chrono::steady_clock;

struct Worker {
  Clock::time_point started{};  // of the running task; the epoch when idle
  bool stuck = false;           // its task outlasted stuck_after; replaced
};

}  // namespace

struct RequestPool::State {
  explicit State(Options o) : options(o) {
    if (options.workers == 0)
      options.workers = std::max<std::size_t>(4, std::thread::hardware_concurrency());
  }

  Options options;
  chan::Channel<std::function<void()>> tasks{chan::Mode::kUnbounded};
  sync::Mutex mutex;
  sync::CondVar changed;                        // a worker ended, or stopping
  std::list<Worker> workers GUARDED_BY(mutex);  // one per thread
  std::size_t stuck GUARDED_BY(mutex) = 0;      // workers whose task outlasted stuck_after
  bool stopping GUARDED_BY(mutex) = false;
  std::thread watchdog;

  // Starts a worker thread.
  void Spawn(const std::shared_ptr<State>& self) REQUIRES(mutex) {
    auto slot = workers.emplace(workers.end());
    std::thread([self, slot] { self->Work(slot); }).detach();
  }

  void Work(std::list<Worker>::iterator me) EXCLUDES(mutex) {
    while (auto task = tasks.Receive()) {
      {
        sync::MutexLock lock(mutex);
        me->started = Clock::now();
      }
      (*task)();
      sync::MutexLock lock(mutex);
      me->started = {};
      if (!me->stuck) continue;
      me->stuck = false;
      --stuck;
      // A replacement took this worker's place: one of them goes.
      if (workers.size() - stuck > options.workers) break;
    }
    sync::MutexLock lock(mutex);
    workers.erase(me);
    changed.NotifyAll();
  }

  // Marks the tasks that outlast stuck_after and starts a worker for each, until stopping.
  void Watch(const std::shared_ptr<State>& self) EXCLUDES(mutex) {
    sync::MutexLock lock(mutex);
    while (!stopping) {
      changed.WaitUntil(mutex, Clock::now() + options.stuck_after / 2);
      const auto now = Clock::now();
      for (Worker& worker : workers) {
        if (worker.stuck || worker.started == Clock::time_point{} ||
            now - worker.started < options.stuck_after)
          continue;
        worker.stuck = true;
        ++stuck;
        if (stuck <= options.workers && !stopping) Spawn(self);
      }
    }
  }
};

RequestPool::RequestPool(Options options) : state_(std::make_shared<State>(options)) {
  sync::MutexLock lock(state_->mutex);
  for (std::size_t i = 0; i < state_->options.workers; ++i) state_->Spawn(state_);
  state_->watchdog = std::thread([self = state_] { self->Watch(self); });
}

RequestPool::~RequestPool() {
  state_->tasks.Close();
  {
    sync::MutexLock lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.NotifyAll();
  state_->watchdog.join();
  sync::MutexLock lock(state_->mutex);
  while (!state_->workers.empty()) state_->changed.Wait(state_->mutex);
}

void RequestPool::Run(std::function<void()> task) { state_->tasks.Send(std::move(task)); }

std::size_t RequestPool::size() const { return state_->options.workers; }

}  // namespace pellar::rpc
