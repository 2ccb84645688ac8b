#pragma once
// One thread running an Asio I/O context: the event loop that the local servers share, so
// connections cost no thread of their own.
//
//   event_loop::EventLoop loop;              // the thread runs until the loop is destroyed
//   HttpServer::Listen(loop, 0, handler);    // servers post their work to loop.context()

#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace pellar::event_loop {

class EventLoop {
 public:
  EventLoop();
  // Runs the handlers still due, then ends the thread: the servers on the loop must have
  // stopped (closed their listeners, connections and timers).
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  boost::asio::io_context& context() { return *io_; }
  // Shared by what must outlive the loop's handlers (a socket's context).
  const std::shared_ptr<boost::asio::io_context>& shared_context() const { return io_; }
  // Runs `fn` on the loop's thread and returns once it has run; on that thread, at once.
  void RunAndWait(const std::function<void()>& fn);

 private:
  std::shared_ptr<boost::asio::io_context> io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::thread thread_;
};

}  // namespace pellar::event_loop
