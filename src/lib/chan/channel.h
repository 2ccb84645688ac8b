#pragma once
// The hand-over primitive between threads: the bus, the worker pool, each
// client's outgoing queue (the hub only holds messages for ids with no client, for no thread).
// First in, first out; unbuffered (a sender waits for a receiver) or unbounded (it never waits).

#include <cstdint>
#include <deque>
#include <optional>
#include <stop_token>
#include <utility>

#include "lib/thread/mutex.h"

namespace pellar::chan {

enum class Mode { kUnbuffered, kUnbounded };

template <class T>
class Channel {
 public:
  explicit Channel(Mode mode) : mode_(mode) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Queues the value; unbuffered, returns once a receiver has taken it. False, and the
  // value dropped, when the channel is closed.
  bool Send(T value) {
    thread::MutexLock lock(mutex_);
    if (closed_) return false;
    uint64_t ticket = sent_++;
    queue_.push_back(std::move(value));
    ready_.NotifyOne();
    if (mode_ == Mode::kUnbuffered) {
      while (received_ <= ticket) taken_.Wait(mutex_);
    }
    return true;
  }

  // Waits for the next value. Nothing once the channel is closed and empty, or once
  // `stop` is requested (a value and a stop that are both waiting: either wins).
  std::optional<T> Receive(std::stop_token stop = {}) {
    thread::MutexLock lock(mutex_);
    while (queue_.empty() && !closed_ && ready_.Wait(mutex_, stop)) {
    }
    if (queue_.empty()) return std::nullopt;
    return TakeLocked();
  }

  // The next value when one is waiting, else nothing at once (for an event loop, which must
  // not block).
  std::optional<T> TryReceive() {
    thread::MutexLock lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    return TakeLocked();
  }

  // Later sends fail; receivers still take what was sent before, then get nothing.
  void Close() {
    thread::MutexLock lock(mutex_);
    closed_ = true;
    ready_.NotifyAll();
  }

  size_t Size() const {
    thread::MutexLock lock(mutex_);
    return queue_.size();
  }

 private:
  T TakeLocked() REQUIRES(mutex_) {
    T value = std::move(queue_.front());
    queue_.pop_front();
    ++received_;
    if (mode_ == Mode::kUnbuffered) taken_.NotifyAll();
    return value;
  }

  const Mode mode_;
  mutable thread::Mutex mutex_;
  thread::StopCondVar ready_;  // a value or the close, for receivers
  thread::CondVar taken_;      // a value taken, for unbuffered senders
  std::deque<T> queue_ GUARDED_BY(mutex_);
  uint64_t sent_ GUARDED_BY(mutex_) = 0;
  uint64_t received_ GUARDED_BY(mutex_) = 0;
  bool closed_ GUARDED_BY(mutex_) = false;
};

}  // namespace pellar::chan
