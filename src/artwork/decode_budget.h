#pragma once
// The memory that the images being decoded at once may hold. A grid of high-resolution covers
// asked for together would otherwise decode every one of them at once (a 7000x7000 picture
// holds about 200 MB while it is decoded); with the budget they take turns, in the order they
// asked, and a picture that alone would exceed it is refused.

#include <cstdint>

#include "lib/thread/mutex.h"

namespace pellar::artwork {

class DecodeBudget {
 public:
  explicit DecodeBudget(std::int64_t bytes) : bytes_(bytes) {}
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  // The process's: an eighth of the memory, at most 512 MiB.
  static DecodeBudget& Process();

  std::int64_t bytes() const { return bytes_; }

  // Bytes of the budget, held until it is destroyed.
  class Share {
   public:
    Share(DecodeBudget* budget, std::int64_t bytes) : budget_(budget), bytes_(bytes) {}
    Share(Share&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
      other.budget_ = nullptr;
    }
    Share& operator=(Share&&) = delete;
    ~Share() {
      if (budget_) budget_->Give(bytes_);
    }

   private:
    DecodeBudget* budget_;
    std::int64_t bytes_;
  };

  // Waits until `bytes` (at most bytes()) fit beside what the others hold, after those who
  // asked before.
  Share Take(std::int64_t bytes) EXCLUDES(mutex_);

 private:
  void Give(std::int64_t bytes) EXCLUDES(mutex_);

  const std::int64_t bytes_;
  thread::Mutex mutex_;
  thread::CondVar changed_;
  std::int64_t held_ GUARDED_BY(mutex_) = 0;
  std::uint64_t next_ticket_ GUARDED_BY(mutex_) = 0;  // the next asker's
  std::uint64_t serving_ GUARDED_BY(mutex_) = 0;      // the ticket whose turn it is
};

}  // namespace pellar::artwork
