/*
 * Take draws the next ticket and waits on the condition variable until serving_ reaches it. Give
 * advances serving_ past tickets whose takers gave up, then wakes every waiter so the one now
 * served goes on.
 */
#include "db/driver/sqldriver/write_turns.h"

namespace pellar::driver::sqldriver {

bool WriteTurns::Take(std::optional<Clock::time_point> deadline) {
  thread::MutexLock lock(mutex_);
  // The thread already holding the turn gets false at once, so it never waits on its own ticket.
  if (held_ && holder_ == std::this_thread::get_id()) return false;
  const uint64_t ticket = next_++;
  while (serving_ != ticket) {
    if (!deadline) {
      changed_.Wait(mutex_);
    } else if (!changed_.WaitUntil(mutex_, *deadline) && serving_ != ticket) {
      abandoned_.insert(ticket);
      return false;
    }
  }
  held_ = true;
  holder_ = std::this_thread::get_id();
  return true;
}

void WriteTurns::Give() {
  thread::MutexLock lock(mutex_);
  held_ = false;
  holder_ = {};
  ++serving_;
  while (abandoned_.erase(serving_) > 0) ++serving_;
  changed_.NotifyAll();
}

}  // namespace pellar::driver::sqldriver
