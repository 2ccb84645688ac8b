#include "lib/event_loop/event_loop.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <list>
#include <optional>
#include <thread>

#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include "lib/thread/mutex.h"
#include "lib/utils/logger.h"
#include "lib/utils/safe_start.h"

namespace pellar::event_loop {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// The watchdog rests once no task has been busy for this long; the next task wakes it.
constexpr auto kWatchdogRestsAfter = std::chrono::seconds(1);

}  // namespace

// One per thread of the loop (outside the anonymous namespace: the loop's state holds them).
struct Slot {
  // When the blocking task under way started (clock ticks); kIdle between tasks, kStuck once
  // the watchdog has replaced the thread.
  std::atomic<Clock::rep> since{0};
  bool leaving = false;    // the thread's own: it ends after its handler
  bool listening = false;  // the thread's own: it waits in the context for what is due
  bool ended = false;      // under the loop's mutex: the thread is done, to be joined
  std::thread thread;
};
constexpr Clock::rep kIdle = 0, kStuck = -1;

// Threads waiting inside the I/O context are woken by it whenever more than one handler is
// due, and most find nothing: with every thread waiting there, each request cost several
// wake-ups, and more threads made short requests slower, not faster. So at most one thread,
// the listener, waits in the context; it gives the role up while it runs a task. The others
// run what is due without waiting, and park outside the context once nothing is. The watchdog
// unparks one when work waits: a task queued for a whole round without starting, or a task
// running for busy_after while no thread listens.
struct EventLoop::State {
  explicit State(Options o)
      : options(Sized(o)),
        // Above 1: the context serves more than one thread.
        io(std::make_shared<asio::io_context>(std::max(2, static_cast<int>(options.threads)))),
        work(asio::make_work_guard(*io)) {}

  static Options Sized(Options o) {
    if (o.threads == 0) o.threads = std::max<std::size_t>(4, std::thread::hardware_concurrency());
    return o;
  }

  Options options;
  std::shared_ptr<asio::io_context> io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::atomic<std::uint64_t> queued{0};   // tasks queued by Run so far
  std::atomic<std::uint64_t> started{0};  // of those, the ones started
  std::atomic<std::size_t> running{0};    // threads not parked, not ended
  std::atomic<int> listeners{0};          // 0 or 1
  std::atomic<bool> ending{false};        // every thread waits in the context till it is done
  std::atomic<bool> watchdog_resting{false};
  thread::Mutex mutex;
  thread::CondVar changed;                  // a thread ended, the watchdog is wanted, stopping
  thread::CondVar unpark;                   // for the parked threads
  std::list<Slot> slots GUARDED_BY(mutex);  // one per thread not yet joined
  std::size_t live GUARDED_BY(mutex) = 0;   // the threads not ended
  std::size_t stuck GUARDED_BY(mutex) = 0;  // threads whose task outlasted stuck_after
  std::size_t parked GUARDED_BY(mutex) = 0;
  std::size_t unparking GUARDED_BY(mutex) = 0;  // parked threads told to run
  bool stopping GUARDED_BY(mutex) = false;
  std::thread watchdog;

  void Spawn(const std::shared_ptr<State>& self) REQUIRES(mutex) {
    auto slot = slots.emplace(slots.end());
    ++live;
    ++running;
    slot->thread = std::thread([self, slot] { self->Work(slot); });
  }

  // Joins the threads that have ended (replacements that left).
  void JoinEnded() REQUIRES(mutex) {
    for (auto it = slots.begin(); it != slots.end();) {
      if (!it->ended) {
        ++it;
        continue;
      }
      it->thread.join();  // it has released the lock: its last step
      it = slots.erase(it);
    }
  }

  void UnparkOne() REQUIRES(mutex) {
    if (parked <= unparking) return;
    ++unparking;
    unpark.NotifyOne();
  }

  void Work(std::list<Slot>::iterator me) EXCLUDES(mutex);
  // Waits outside the context until unparked; false when it should not park.
  void Park() EXCLUDES(mutex);
  void Blocking(const std::function<void()>& fn) EXCLUDES(mutex);
  void Watch(const std::shared_ptr<State>& self) EXCLUDES(mutex);
};

namespace {

// The loop and slot of the calling thread, when it is one of a loop's.
thread_local EventLoop::State* current_loop = nullptr;
thread_local Slot* current_slot = nullptr;

}  // namespace

// One handler at a time, so that a replaced thread can leave once its task has ended.
void EventLoop::State::Work(std::list<Slot>::iterator me) {
  current_loop = this;
  current_slot = &*me;
  for (;;) {
    int none = 0;
    const bool listen = ending || listeners.compare_exchange_strong(none, 1);
    me->listening = listen && !ending;
    std::size_t ran = 0;
    // A handler that throws is reported and the loop goes on.
    const bool ended = utils::RunGuarded([&] { ran = listen ? io->run_one() : io->poll_one(); },
                                         &utils::ErrorLogger());
    if (me->listening) {  // not given up for a task
      me->listening = false;
      --listeners;
    }
    if (me->leaving) break;
    if (!ended || ran > 0) continue;
    if (io->stopped()) break;  // out of work: the loop is ending
    if (!listen) Park();
  }
  thread::MutexLock lock(mutex);
  me->ended = true;
  --live;
  --running;
  changed.NotifyAll();
}

void EventLoop::State::Park() {
  thread::MutexLock lock(mutex);
  if (stopping || running <= 1) return;
  --running;
  ++parked;
  while (unparking == 0 && !stopping) unpark.Wait(mutex);
  if (unparking > 0) --unparking;
  --parked;
  ++running;
}

void EventLoop::State::Blocking(const std::function<void()>& fn) {
  Slot* slot = current_loop == this ? current_slot : nullptr;
  // Off the loop, or inside another blocking task: nothing to watch.
  if (!slot || slot->since.load(std::memory_order_relaxed) != kIdle) return fn();
  if (slot->listening) {  // another thread may listen meanwhile
    slot->listening = false;
    --listeners;
  }
  if (watchdog_resting.load(std::memory_order_relaxed)) {
    thread::MutexLock lock(mutex);
    watchdog_resting = false;
    changed.NotifyAll();
  }
  slot->since.store(std::max<Clock::rep>(1, Clock::now().time_since_epoch().count()),
                    std::memory_order_relaxed);
  struct Done {
    State* state;
    Slot* slot;
    ~Done() {
      if (slot->since.exchange(kIdle) != kStuck) return;
      // A replacement took this thread's place: one of them goes.
      thread::MutexLock lock(state->mutex);
      --state->stuck;
      if (state->live - state->stuck > state->options.threads) slot->leaving = true;
    }
  } done{this, slot};
  fn();
}

// Every half busy_after while tasks run: unparks a thread when work waits (see above), and
// replaces the threads whose task outlasts stuck_after.
void EventLoop::State::Watch(const std::shared_ptr<State>& self) {
  using std::chrono::duration_cast;
  const auto busy_limit = duration_cast<Clock::duration>(options.busy_after).count();
  const auto stuck_limit = duration_cast<Clock::duration>(options.stuck_after).count();
  const auto period = std::min(options.busy_after, options.stuck_after) / 2;
  thread::MutexLock lock(mutex);
  auto last_busy = Clock::now();
  std::uint64_t queued_before = 0;  // at the previous round
  while (!stopping) {
    changed.WaitUntil(mutex, Clock::now() + period);
    JoinEnded();
    const auto now = Clock::now();
    std::size_t busy = 0;
    for (Slot& slot : slots) {
      auto since = slot.since.load();
      if (slot.ended || since == kIdle) continue;
      if (since == kStuck || now.time_since_epoch().count() - since >= busy_limit) ++busy;
      if (since == kStuck || now.time_since_epoch().count() - since < stuck_limit) continue;
      // The task may end meanwhile: only a thread still in the same task is marked.
      if (!slot.since.compare_exchange_strong(since, kStuck)) continue;
      ++stuck;
      if (stuck <= options.threads && !stopping) Spawn(self);
    }
    if (busy > 0) last_busy = now;
    // Tasks start in the order queued: one queued a round ago still waits.
    const bool waited = started < queued_before;
    queued_before = queued;
    if ((busy > 0 && listeners == 0) || waited) UnparkOne();
    if (busy == 0 && started == queued && now - last_busy > kWatchdogRestsAfter) {
      watchdog_resting = true;
      while (watchdog_resting && !stopping) changed.Wait(mutex);
      last_busy = Clock::now();
    }
  }
}

EventLoop::EventLoop(Options options) : state_(std::make_shared<State>(options)) {
  thread::MutexLock lock(state_->mutex);
  for (std::size_t i = 0; i < state_->options.threads; ++i) state_->Spawn(state_);
  state_->watchdog = std::thread([self = state_] { self->Watch(self); });
}

EventLoop::~EventLoop() {
  state_->ending = true;
  state_->work.reset();
  {
    thread::MutexLock lock(state_->mutex);
    state_->stopping = true;
  }
  state_->unpark.NotifyAll();
  state_->changed.NotifyAll();
  state_->watchdog.join();
  thread::MutexLock lock(state_->mutex);
  while (state_->live > 0) state_->changed.Wait(state_->mutex);
  state_->JoinEnded();
}

asio::io_context& EventLoop::context() { return *state_->io; }

const std::shared_ptr<asio::io_context>& EventLoop::shared_context() const { return state_->io; }

Strand EventLoop::MakeStrand() { return asio::make_strand(*state_->io); }

std::size_t EventLoop::threads() const { return state_->options.threads; }

void EventLoop::Run(std::function<void()> task) {
  ++state_->queued;
  // A continuation: queued on the calling loop thread, which runs it next.
  asio::defer(state_->io->get_executor(), [state = state_.get(), task = std::move(task)] {
    ++state->started;
    state->Blocking([&] { utils::RunGuarded(task, &utils::ErrorLogger()); });
  });
}

void EventLoop::RunBlocking(const std::function<void()>& fn) { state_->Blocking(fn); }

void EventLoop::RunAndWait(const Strand& strand, const std::function<void()>& fn) {
  if (strand.running_in_this_thread()) return fn();
  std::promise<void> ran;
  auto done = ran.get_future();
  asio::dispatch(strand, [&] {
    utils::RunGuarded(fn, &utils::ErrorLogger());
    ran.set_value();
  });
  done.wait();
}

}  // namespace pellar::event_loop
