#pragma once
// Turns at writing to one database file, taken one at a time in the order asked: each explicit
// transaction holds one for its whole length and each write outside a transaction for its
// statements. The writers of this process so wait here, each woken as the turn before it ends,
// instead of in SQLite's busy handler, which sleeps (1 ms, 2, 5, 10 ... 100 at a time), may
// sleep on long after the writer it waited for is done, and may find the next transaction
// begun each time it wakes until its time-out refuses the write.
//
//   WriteTurns turns;
//   {
//     const WriteTurn turn(&turns, Clock::now() + busy_timeout);
//     ... BEGIN IMMEDIATE / the write ...
//   }  // the next in line goes

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "lib/thread/mutex.h"

namespace pellar::driver::sqldriver {

class WriteTurns {
 public:
  using Clock = std::chrono::steady_clock;

  // Waits for the caller's turn, until `deadline` at most (none: as long as it takes). False
  // when the caller goes on without one: it holds the turn already (a write from inside its
  // own transaction), or the deadline passed (an unforeseen circle of waits then slows down
  // as far as SQLite's busy time-out, instead of hanging).
  bool Take(std::optional<Clock::time_point> deadline) EXCLUDES(mutex_);
  // Ends the turn a true Take began: the next caller in line goes.
  void Give() EXCLUDES(mutex_);

 private:
  thread::Mutex mutex_;
  thread::CondVar changed_;
  // Tickets in the order asked; the one served holds the turn while `held_`. The ticket of a
  // caller that stopped waiting is passed over when it comes up.
  uint64_t next_ GUARDED_BY(mutex_) = 0;
  uint64_t serving_ GUARDED_BY(mutex_) = 0;
  bool held_ GUARDED_BY(mutex_) = false;
  std::thread::id holder_ GUARDED_BY(mutex_);
  std::set<uint64_t> abandoned_ GUARDED_BY(mutex_);
};

// A turn held for its scope; none when Take said so, or without turns to take.
class WriteTurn {
 public:
  WriteTurn(WriteTurns* turns, std::optional<WriteTurns::Clock::time_point> deadline)
      : turns_(turns && turns->Take(deadline) ? turns : nullptr) {}
  ~WriteTurn() {
    if (turns_) turns_->Give();
  }
  WriteTurn(WriteTurn&& other) noexcept : turns_(std::exchange(other.turns_, nullptr)) {}
  WriteTurn(const WriteTurn&) = delete;
  WriteTurn& operator=(const WriteTurn&) = delete;

  bool held() const { return turns_ != nullptr; }

 private:
  WriteTurns* turns_;
};

}  // namespace pellar::driver::sqldriver
