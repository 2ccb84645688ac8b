#include "lib/worker/manager.h"

#include <algorithm>
#include <thread>

#include "lib/utils/safe_start.h"

namespace pellar::worker {
namespace {
std::atomic<uint64_t> last_worker_id{0};
}

Manager::Manager(uint32_t max_workers, chan::Mode handover)
    : max_workers_(std::max<uint32_t>(max_workers, 1)), tasks_(handover) {}

Manager::~Manager() { WaitForDone(); }

void Manager::Start() {
  thread::WriterLock lock(mutex_);
  while (workers_.size() < GetMaxWorkers()) AddWorkerLocked();
}

void Manager::AddTask(std::shared_ptr<Task> task) { tasks_.Send(std::move(task)); }

size_t Manager::WorkersCount() const {
  thread::ReaderLock lock(mutex_);
  return workers_.size();
}

size_t Manager::IdleWorkersCount() const {
  thread::ReaderLock lock(mutex_);
  return static_cast<size_t>(std::count_if(workers_.begin(), workers_.end(),
                                           [](const auto& w) { return w->Status() == kIdle; }));
}

void Manager::SetWorkers(uint32_t n) {
  thread::WriterLock lock(mutex_);
  while (workers_.size() < n) AddWorkerLocked();
  while (workers_.size() > n) {
    workers_.back()->Stop();
    workers_.pop_back();
  }
}

void Manager::SetMaxWorkers(uint32_t n) {
  if (n == WorkersCount()) return;
  max_workers_ = n;
  SetWorkers(n);
}

void Manager::Wait() {
  thread::MutexLock lock(done_mutex_);
  while (alive_ != 0) done_changed_.Wait(done_mutex_);
}

void Manager::WaitForDone() {
  SetWorkers(0);
  Wait();
}

void Manager::AddWorkerLocked() {
  auto worker = std::shared_ptr<Worker>(new Worker(++last_worker_id));
  {
    // Counted before its thread starts, so Wait never misses it.
    thread::MutexLock lock(done_mutex_);
    ++alive_;
  }
  workers_.push_back(worker);
  std::thread([this, worker] { Run(worker); }).detach();
}

void Manager::Run(std::shared_ptr<Worker> worker) {
  const std::stop_token stop = worker->stop_.get_token();
  // The test before each wait: a receive that is asked to stop still hands out a task that
  // is waiting, and a stopped worker must leave the waiting tasks to the others.
  while (!stop.stop_requested()) {
    auto task = tasks_.Receive(stop);
    if (!task) break;
    worker->status_ = kRunning;
    // A task that throws is reported; the worker stays for the next one.
    utils::RunGuarded(
        [&] {
          (*task)->Start();
          (*task)->Do();
          (*task)->End();
        },
        &utils::ErrorLogger());
    worker->status_ = kIdle;
  }
  thread::MutexLock lock(done_mutex_);
  --alive_;
  done_changed_.NotifyAll();
}

}  // namespace pellar::worker
