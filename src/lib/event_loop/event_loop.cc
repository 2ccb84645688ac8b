#include "lib/event_loop/event_loop.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <list>
#include <optional>
#include <thread>

#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "lib/event_loop/thread_probe.h"
#include "lib/thread/mutex.h"
#include "lib/utils/logger.h"
#include "lib/utils/safe_start.h"

namespace pellar::event_loop {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// The watchdog rests once no task has run for this long; the next task wakes it.
constexpr auto kWatchdogRestsAfter = std::chrono::seconds(1);
// How long after two tasks last ran at once a task that takes the sockets' thread hands the
// sockets on at once.
constexpr auto kOverlapWindow = std::chrono::milliseconds(100);

}  // namespace

// One per thread of the loop (outside the anonymous namespace: the loop's state holds them).
struct Slot {
  std::atomic<pid_t> tid{0};  // the kernel's id of the thread, once it runs
  bool leaving = false;       // the thread's own: it ends after its handler
  bool listening = false;     // the thread's own: it waits in the context for what is due
  // Written by the thread under the loop's mutex; the watchdog reads them under it.
  bool ended = false;       // the thread is done, to be joined
  bool in_task = false;     // a task of Run or RunBlocking runs on it
  bool placed = false;      // the task is one of Run's: it took a working place...
  bool waiting = false;     // ...and gave it up, found waiting
  std::uint64_t tasks = 0;  // begun on this thread so far
  Clock::time_point task_began;
  // The watchdog's: its last look at the task under way (by number).
  std::uint64_t sampled_task = 0;
  Clock::time_point sampled_at;
  std::chrono::nanoseconds sampled_time{0};  // the thread's processor time then
  int idle_looks = 0;  // looks in a row that found it asleep on little processor time
  std::thread thread;
};

// Threads waiting inside the I/O context are woken by it whenever more than one handler is
// due, and most find nothing: with every thread waiting there, each request cost several
// wake-ups, and more threads made short requests slower, not faster. So at most one thread,
// the listener, waits in the context; it gives the role up when it starts a task, and the
// watchdog wakes a parked thread to take it (or starts one) when the task does not end soon.
// The others run what is due without waiting, and park outside the context once nothing is.
struct EventLoop::State {
  explicit State(Options o)
      : options(Sized(o)),
        // Above 1: the context serves more than one thread.
        io(std::make_shared<asio::io_context>(static_cast<int>(options.threads) + 1)),
        work(asio::make_work_guard(*io)) {}

  static Options Sized(Options o) {
    if (o.threads == 0) o.threads = std::max<std::size_t>(4, std::thread::hardware_concurrency());
    o.max_threads = std::max(o.max_threads, o.threads + 2);
    o.waiting_after = std::max(o.waiting_after, std::chrono::milliseconds(2));
    o.serve_after = std::max(o.serve_after, std::chrono::microseconds(200));
    return o;
  }

  // The threads the loop keeps: one for each working place and one for the sockets.
  std::size_t own() const { return options.threads + 1; }

  Options options;
  std::shared_ptr<asio::io_context> io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::atomic<int> listeners{0};    // 0 or 1
  std::atomic<bool> ending{false};  // every thread waits in the context till it is done
  thread::Mutex mutex;
  thread::CondVar changed;  // for the watchdog: a task began, a thread ended, stopping
  thread::CondVar unpark;   // for the parked threads
  std::list<Slot> slots GUARDED_BY(mutex);  // one per thread not yet joined
  // Tasks of Run waiting for a working place, in the order queued.
  std::deque<std::function<void()>> queued GUARDED_BY(mutex);
  std::size_t live GUARDED_BY(mutex) = 0;     // the threads not ended
  std::size_t running GUARDED_BY(mutex) = 0;  // of those, the ones not parked
  std::size_t parked GUARDED_BY(mutex) = 0;
  std::size_t unparking GUARDED_BY(mutex) = 0;  // parked threads told to run
  std::size_t in_task GUARDED_BY(mutex) = 0;    // threads running a task
  std::size_t working GUARDED_BY(mutex) = 0;    // places taken by tasks not found waiting
  bool stopping GUARDED_BY(mutex) = false;
  bool watchdog_resting GUARDED_BY(mutex) = false;
  Clock::time_point last_overlap GUARDED_BY(mutex);  // a task began while another ran
  std::thread watchdog;

  void Spawn() REQUIRES(mutex) {
    auto slot = slots.emplace(slots.end());
    ++live;
    ++running;
    slot->thread = std::thread([this, slot] { Work(slot); });
  }

  // Joins the threads that have ended.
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
  bool AnyEnded() const REQUIRES(mutex) {
    return std::any_of(slots.begin(), slots.end(), [](const Slot& s) { return s.ended; });
  }

  void Work(std::list<Slot>::iterator me) EXCLUDES(mutex);
  // Waits outside the context until unparked; false when the thread is to end, no longer
  // counted among the live ones.
  bool Park() EXCLUDES(mutex);
  // The calling thread begins a task: the sockets go to another thread.
  void Begin(Slot& slot, bool placed) REQUIRES(mutex);
  void End(Slot& slot) REQUIRES(mutex);
  void Blocking(const std::function<void()>& fn) EXCLUDES(mutex);
  // Runs queued tasks on the calling loop thread while places are free.
  void RunQueued() REQUIRES(mutex);
  void Watch() EXCLUDES(mutex);
  // Whether the slot's task waits; otherwise its look at the task starts anew.
  bool FoundWaiting(Slot& slot, Clock::time_point now) REQUIRES(mutex);
};

namespace {

// The loop and slot of the calling thread, when it is one of a loop's.
thread_local EventLoop::State* current_loop = nullptr;
thread_local Slot* current_slot = nullptr;

}  // namespace

// One handler at a time, so that a thread can leave between two of them.
void EventLoop::State::Work(std::list<Slot>::iterator me) {
  current_loop = this;
  current_slot = &*me;
  me->tid = static_cast<pid_t>(::gettid());
  bool retired = false;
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
    if (!listen && !Park()) {
      retired = true;
      break;
    }
  }
  thread::MutexLock lock(mutex);
  me->ended = true;
  if (!retired) {
    --live;
    --running;
  }
  changed.NotifyAll();
}

bool EventLoop::State::Park() {
  thread::MutexLock lock(mutex);
  // Nobody listens (the listener has just begun a task): this thread takes the role.
  if (stopping || listeners == 0 || running <= 1) return true;
  --running;
  ++parked;
  const auto retire_at = Clock::now() + options.retire_after;
  bool retire = false;
  while (unparking == 0 && !stopping) {
    if (live <= own()) {
      unpark.Wait(mutex);
    } else if (!unpark.WaitUntil(mutex, retire_at) && unparking == 0 && live > own()) {
      retire = true;
      break;
    }
  }
  --parked;
  if (retire) {
    --live;  // at once, so that two threads idle as long do not both leave the last extra
    return false;
  }
  if (unparking > 0) --unparking;
  ++running;
  return true;
}

void EventLoop::State::Begin(Slot& slot, bool placed) {
  const bool was_listening = slot.listening;
  if (slot.listening) {  // another thread may take the sockets meanwhile
    slot.listening = false;
    --listeners;
  }
  slot.in_task = true;
  slot.placed = placed;
  ++slot.tasks;
  slot.task_began = Clock::now();
  ++in_task;
  if (in_task > 1) last_overlap = slot.task_began;
  // Tasks have overlapped of late: requests come faster than one thread serves them, so a
  // parked thread takes the sockets now rather than once this task has run for serve_after.
  // Requests one at a time still cost no wake-up.
  if (was_listening && running + unparking <= in_task && parked > unparking &&
      slot.task_began - last_overlap < kOverlapWindow) {
    ++unparking;
    unpark.NotifyOne();
  }
  if (watchdog_resting) {
    watchdog_resting = false;
    changed.NotifyAll();
  }
}

void EventLoop::State::End(Slot& slot) {
  slot.in_task = false;
  --in_task;
  if (slot.placed && !slot.waiting) --working;
  slot.placed = slot.waiting = false;
}

void EventLoop::State::Blocking(const std::function<void()>& fn) {
  Slot* slot = current_loop == this ? current_slot : nullptr;
  // Off the loop, or inside another task: nothing to hand over.
  if (!slot || slot->in_task) return fn();
  {
    thread::MutexLock lock(mutex);
    Begin(*slot, false);
  }
  struct Done {
    State* state;
    Slot* slot;
    ~Done() {
      thread::MutexLock lock(state->mutex);
      state->End(*slot);
    }
  } done{this, slot};
  fn();
}

void EventLoop::State::RunQueued() {
  Slot* slot = current_loop == this ? current_slot : nullptr;
  if (!slot || slot->in_task) return;  // the task that queued them holds this thread
  // One thread always stays for the sockets.
  while (!queued.empty() && working < options.threads && in_task + 1 < options.max_threads) {
    std::function<void()> task = std::move(queued.front());
    queued.pop_front();
    ++working;
    Begin(*slot, true);
    mutex.Unlock();
    utils::RunGuarded(task, &utils::ErrorLogger());
    task = nullptr;  // what it holds goes outside the lock
    mutex.Lock();
    End(*slot);
  }
}

bool EventLoop::State::FoundWaiting(Slot& slot, Clock::time_point now) {
  const std::chrono::nanoseconds used = ProcessorTime(slot.thread.native_handle());
  if (slot.sampled_task != slot.tasks) {  // the first look at this task
    slot.idle_looks = 0;
  } else if ((used - slot.sampled_time) * 4 < now - slot.sampled_at && Asleep(slot.tid)) {
    ++slot.idle_looks;
  } else {
    slot.idle_looks = 0;
  }
  slot.sampled_task = slot.tasks;
  slot.sampled_at = now;
  slot.sampled_time = used;
  // Asleep at two looks in a row, on little processor time since the one before: a task that
  // works, and only now and then waits a moment for a lock or a short sleep (or for a core, on
  // a loaded machine), is seldom taken for one that waits.
  return slot.idle_looks >= 2 && now - slot.task_began >= options.waiting_after;
}

// Every half serve_after while tasks run: when every thread not parked runs a task, one more
// takes the sockets once the oldest of those tasks has run for serve_after (a cheap task ends
// first, and its thread goes back to the sockets without waking another). Every half
// waiting_after: a task found waiting gives its place to the next queued one.
void EventLoop::State::Watch() {
  const auto tick = options.serve_after / 2;
  const auto look = options.waiting_after / 2;
  thread::MutexLock lock(mutex);
  auto last_task = Clock::now(), next_look = last_task;
  while (!stopping) {
    JoinEnded();
    if (in_task > 0) last_task = Clock::now();
    if (in_task == 0 && Clock::now() - last_task > kWatchdogRestsAfter) {
      watchdog_resting = true;  // the next task to begin wakes the watchdog
      while (watchdog_resting && !stopping && !AnyEnded()) changed.Wait(mutex);
      last_task = Clock::now();
      continue;
    }
    changed.WaitUntil(mutex, Clock::now() + tick);
    const auto now = Clock::now();
    if (running + unparking <= in_task && in_task > 0) {
      const bool held = std::any_of(slots.begin(), slots.end(), [&](const Slot& s) {
        return !s.ended && s.in_task && now - s.task_began >= options.serve_after;
      });
      if (held && parked > unparking) {
        ++unparking;
        unpark.NotifyOne();
      } else if (held && live < options.max_threads) {
        Spawn();
      }
    }
    if (working == 0 || now < next_look) continue;
    next_look = now + look;
    for (Slot& slot : slots) {
      if (slot.ended || !slot.in_task || !slot.placed || slot.waiting) continue;
      if (!FoundWaiting(slot, now)) continue;
      slot.waiting = true;
      --working;
      if (!queued.empty())
        asio::post(*io, [this] {
          thread::MutexLock lock(mutex);
          RunQueued();
        });
    }
  }
}

EventLoop::EventLoop(Options options) : state_(std::make_shared<State>(options)) {
  thread::MutexLock lock(state_->mutex);
  for (std::size_t i = 0; i < state_->own(); ++i) state_->Spawn();
  state_->watchdog = std::thread([state = state_.get()] { state->Watch(); });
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
  // A retired thread is no longer live but may not have ended yet.
  auto all_ended = [&]() REQUIRES(state_->mutex) {
    return std::all_of(state_->slots.begin(), state_->slots.end(),
                       [](const Slot& s) { return s.ended; });
  };
  while (!all_ended()) state_->changed.Wait(state_->mutex);
  state_->JoinEnded();
}

asio::io_context& EventLoop::context() { return *state_->io; }

const std::shared_ptr<asio::io_context>& EventLoop::shared_context() const { return state_->io; }

Strand EventLoop::MakeStrand() { return asio::make_strand(*state_->io); }

std::size_t EventLoop::threads() const { return state_->options.threads; }

void EventLoop::Run(std::function<void()> task) {
  // A continuation: queued on the calling loop thread, which runs it next.
  asio::defer(state_->io->get_executor(), [state = state_.get(), task = std::move(task)]() mutable {
    thread::MutexLock lock(state->mutex);
    state->queued.push_back(std::move(task));
    state->RunQueued();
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
