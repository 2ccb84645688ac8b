#include "lib/event_loop/event_loop.h"

#include <future>

#include <boost/asio/post.hpp>

#include "lib/utils/logger.h"
#include "lib/utils/safe_start.h"

namespace pellar::event_loop {

EventLoop::EventLoop()
    : io_(std::make_shared<boost::asio::io_context>(1)), work_(boost::asio::make_work_guard(*io_)) {
  thread_ = std::thread([io = io_] {
    // A handler that throws is reported and the loop goes on.
    while (!utils::RunGuarded([&] { io->run(); }, &utils::ErrorLogger())) {
    }
  });
}

EventLoop::~EventLoop() {
  work_.reset();
  thread_.join();
}

void EventLoop::RunAndWait(const std::function<void()>& fn) {
  if (thread_.get_id() == std::this_thread::get_id()) return fn();
  std::promise<void> ran;
  boost::asio::post(*io_, [&] {
    utils::RunGuarded(fn, &utils::ErrorLogger());
    ran.set_value();
  });
  ran.get_future().wait();
}

}  // namespace pellar::event_loop
