#pragma once
// Test helpers: subscribers that record what they get and let a test wait for it.

#include <chrono>
#include <string>
#include <vector>

#include "lib/bus/base_receiver.h"
#include "lib/thread/mutex.h"
#include "lib/utils/logger.h"
#include "testing/eventually.h"

namespace pellar::bus::testing {

// Records the events it takes, on the publisher's thread, tagged with its name.
class TakeLog {
 public:
  void Add(std::string entry) {
    thread::MutexLock lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> Entries() {
    thread::MutexLock lock(mutex_);
    return entries_;
  }

 private:
  thread::Mutex mutex_;
  std::vector<std::string> entries_ GUARDED_BY(mutex_);
};

class NamedSubscriber : public Subscriber {
 public:
  NamedSubscriber(std::string name, TakeLog& log) : name_(std::move(name)), log_(log) {}
  void Receive(const EventPtr& event) override {
    log_.Add(name_ + ":" + std::to_string(event->type));
  }

 private:
  std::string name_;
  TakeLog& log_;
};

// Waits for a number of things to happen, for a bounded time.
class Counter {
 public:
  void Add(size_t n = 1) {
    thread::MutexLock lock(mutex_);
    count_ += n;
    changed_.NotifyAll();
  }
  // True when the count reached n within the time.
  bool WaitFor(size_t n, std::chrono::seconds timeout = pellar::testing::kPatience) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    thread::MutexLock lock(mutex_);
    while (count_ < n && changed_.WaitUntil(mutex_, until)) {
    }
    return count_ >= n;
  }
  size_t Count() {
    thread::MutexLock lock(mutex_);
    return count_;
  }

 private:
  thread::Mutex mutex_;
  thread::CondVar changed_;
  size_t count_ GUARDED_BY(mutex_) = 0;
};

class RecordingLogger : public utils::Logger {
 public:
  void Write(log::Level, std::string_view message) override {
    thread::MutexLock lock(mutex_);
    reports_.emplace_back(message);
  }
  std::vector<std::string> Reports() {
    thread::MutexLock lock(mutex_);
    return reports_;
  }

 private:
  thread::Mutex mutex_;
  std::vector<std::string> reports_ GUARDED_BY(mutex_);
};

}  // namespace pellar::bus::testing
