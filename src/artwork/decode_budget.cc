/*
 * Shares out a fixed decode budget in ticket order. Take queues under the mutex, and a Share's
 * destructor calls Give, which returns the bytes and wakes the waiters.
 */
#include "artwork/decode_budget.h"

#include <unistd.h>

#include <algorithm>

namespace pellar::artwork {

DecodeBudget& DecodeBudget::Process() {
  static DecodeBudget* budget = [] {
    const std::int64_t memory =
        static_cast<std::int64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
    // The budget is an eighth of physical memory, clamped. With 16 GiB this gives 2 GiB, cut to
    // 512 MiB; with 256 MiB it gives 32 MiB, raised to 64 MiB.
    return new DecodeBudget(std::clamp<std::int64_t>(memory / 8, 64 << 20, 512 << 20));
  }();  // never destroyed: thumbnails may be made at exit
  return *budget;
}

DecodeBudget::Share DecodeBudget::Take(std::int64_t bytes) {
  // The request is clamped so that it fits an empty budget and cannot wait for ever.
  bytes = std::min(bytes, bytes_);
  thread::MutexLock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  while (ticket != serving_ || held_ + bytes > bytes_) changed_.Wait(mutex_);
  held_ += bytes;
  ++serving_;
  changed_.NotifyAll();  // the next in line may fit too
  return Share(this, bytes);
}

void DecodeBudget::Give(std::int64_t bytes) {
  {
    thread::MutexLock lock(mutex_);
    held_ -= bytes;
  }
  changed_.NotifyAll();
}

}  // namespace pellar::artwork
