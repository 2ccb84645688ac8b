#pragma once
// A few threads running one Asio I/O context: the event loop that the local servers share, so
// connections cost no thread of their own, and the threads that run the clients' requests, so
// a request and its reply cost no hand-over to another thread. Each connection keeps its state
// on a strand of its own.
//
//   event_loop::EventLoop loop;              // the threads run until the loop is destroyed
//   HttpServer::Listen(loop, 0, handler);    // servers post their work to loop.context()
//
// One thread runs the context while it keeps up, so a request and its reply cost no wake-up;
// more join it when work waits: a task queued behind another, or every running thread held by
// a task for `busy_after`. A task that may block (a command, a file read) therefore runs
// through Run or RunBlocking. A thread held by one such task longer than `stuck_after` no
// longer counts: another thread starts in its place, so slow tasks cannot stall the others'
// connections, and the loop shrinks back once they end.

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
    std::size_t threads = 0;  // 0: one per hardware thread, at least 4
    // Every running thread held this long by a task: another one joins.
    std::chrono::milliseconds busy_after{5};
    // A task running longer is replaced; at most `threads` tasks are replaced at a time.
    std::chrono::milliseconds stuck_after{1000};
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
  // The number of threads the loop keeps, not counting replacements of stuck ones.
  std::size_t threads() const;

  // Queues `task`, which may block, for one of the loop's threads. Called on one of them, the
  // task runs on the same thread once the running handler returns: no other thread is woken.
  // An exception escaping `task` is logged.
  void Run(std::function<void()> task);
  // Runs `fn` at once, as a task that may block when the caller is one of the loop's threads.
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

  struct State;  // the context, the threads and their watchdog

 private:
  std::shared_ptr<State> state_;
};

}  // namespace pellar::event_loop
