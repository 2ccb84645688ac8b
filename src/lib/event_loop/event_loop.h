#pragma once
// A few threads running one Asio I/O context: the event loop that the local servers share, so
// connections cost no thread of their own, and the threads that run the clients' requests, so
// a cheap request and its reply cost no hand-over to another thread. Each connection keeps its
// state on a strand of its own.
//
//   event_loop::EventLoop loop;              // the threads run until the loop is destroyed
//   HttpServer::Listen(loop, 0, handler);    // servers post their work to loop.context()
//   loop.Run([] { ... });                    // a task that may block: a command, a file read
//
// One thread at a time serves the sockets (waits in the context). The thread that took a
// request runs its task itself, with no wake-up between them; should the task run for
// `serve_after` (a millisecond), another thread takes the sockets, so reading, writing and
// accepting never wait long for a task. While tasks overlap (two have run at once within the
// last 100 ms: requests come faster than one thread serves them) the sockets go to another
// thread as the task begins, so several clients keep the cores busy. At most `threads` tasks work
// at once (one per core); more wait their turn in order. A task that has held its thread for
// `waiting_after` while the thread sleeps in the kernel and uses little processor time (it waits
// for a service, a disk, a lock) gives its place up to the next, so waiting tasks take threads of
// their own, up to `max_threads`, and never stall the working ones or the sockets. Threads beyond
// the loop's own end once they have had nothing to do for `retire_after`.
//
// Design note. The promise: a task that waits (for a service, a disk, a lock) never holds up the
// working tasks or the sockets, and no more tasks work at once than there are places. Nothing
// tells the loop that a task waits, so the watchdog infers it: a task that has held its place for
// `waiting_after`, whose thread the kernel shows asleep (state S or D in
// /proc/self/task/<tid>/stat) at two looks half that apart, having used under a quarter of a core
// meanwhile (its thread's processor clock), is taken for waiting. The cost: the watchdog wakes
// every half `serve_after` while tasks run (it rests after a second without one), and on a loaded
// machine a working task may be preempted and look asleep, or a waiting one be found late;
// `max_threads` and the queue bound what a wrong guess costs. It is the one mechanism here whose
// timing follows the machine's load, so tests check what it guarantees (places, sockets served),
// never how soon. A port to another system replaces thread_probe.cc: a thread's processor time and
// whether it sleeps.

#include <chrono>
#include <cstddef>
#include <functional>
#include <iterator>
#include <latch>
#include <memory>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace pellar::event_loop {

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

class EventLoop {
 public:
  struct Options {
    // Tasks that work at once; 0: one per hardware thread, at least 4. The loop keeps one
    // thread more, for the sockets.
    std::size_t threads = 0;
    // Every thread of the loop, those of waiting tasks included; at least threads + 2. One
    // always stays free for the sockets: beyond max_threads - 1 tasks, the others queue.
    std::size_t max_threads = 256;
    // A task held this long, found asleep at two looks half this apart and using under a
    // quarter of a core meanwhile, counts as waiting.
    std::chrono::milliseconds waiting_after{50};
    // A task that has held the thread of the sockets this long: another thread takes them.
    std::chrono::microseconds serve_after{1000};
    // A thread beyond the loop's own ends after this long with nothing to do.
    std::chrono::milliseconds retire_after{2000};
  };
  explicit EventLoop(Options options);
  EventLoop() : EventLoop(Options{}) {}
  // Runs the handlers and tasks still due, then ends the threads: the servers on the loop must
  // have stopped (closed their listeners, connections and timers).
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  boost::asio::io_context& context();
  // Shared by what must outlive the loop's handlers (a socket's context).
  const std::shared_ptr<boost::asio::io_context>& shared_context() const;
  Strand MakeStrand();
  // The number of tasks that work at once (Options::threads once sized).
  std::size_t threads() const;

  // Queues `task`, which may block, for one of the loop's threads. Called on one of them, the
  // task runs on the same thread once the running handler returns, when a place is free; else
  // it waits for one, in order. An exception escaping `task` is logged.
  void Run(std::function<void()> task);
  // Runs `fn` at once, as a task that may block when the caller is one of the loop's threads
  // (another thread serves the sockets meanwhile); it takes no place of Run's.
  void RunBlocking(const std::function<void()>& fn);

  // Runs `fn` on `strand` and returns once it has run; at once when the caller is in it. Not
  // for a handler of another strand that `fn` may wait for.
  static void RunAndWait(const Strand& strand, const std::function<void()>& fn);
  // Runs `fn(item)` for each of `items` on the item's strand (`item->strand()`), all at once,
  // and returns once every one has run.
  template <class Items, class Fn>
  static void RunOnEachAndWait(const Items& items, const Fn& fn) {
    std::latch done(static_cast<std::ptrdiff_t>(std::size(items)));
    for (const auto& item : items) {
      boost::asio::dispatch(item->strand(), [&item, &fn, &done] {
        fn(item);
        done.count_down();
      });
    }
    done.wait();
  }

  struct State;  // the context, the threads, the queued tasks and their watchdog

 private:
  std::shared_ptr<State> state_;
};

}  // namespace pellar::event_loop
