#include "lib/memory/give_back.h"

#include <malloc.h>

#include <chrono>
#include <thread>

#include "lib/thread/mutex.h"

namespace pellar::memory {
namespace {

using Clock = std::chrono::steady_clock;

// How long after the last ask the trim waits: work that frees large blocks in a run (the
// replies of a page after page) is trimmed once.
constexpr auto kQuiet = std::chrono::milliseconds(200);

class Trimmer {
 public:
  void Ask() EXCLUDES(mutex_) {
    thread::MutexLock lock(mutex_);
    last_ask_ = Clock::now();
    if (asked_) return;
    asked_ = true;
    if (!started_) {
      started_ = true;
      std::thread([this] { Loop(); }).detach();  // waits for asks until the process ends
    }
    wake_.NotifyAll();
  }

 private:
  void Loop() EXCLUDES(mutex_) {
    thread::MutexLock lock(mutex_);
    for (;;) {
      if (!asked_) {
        wake_.Wait(mutex_);
        continue;
      }
      const auto due = last_ask_ + kQuiet;
      if (Clock::now() < due) {
        wake_.WaitUntil(mutex_, due);
        continue;
      }
      asked_ = false;
      lock.Unlock();
      malloc_trim(0);
      lock.Lock();
    }
  }

  thread::Mutex mutex_;
  thread::CondVar wake_;
  bool asked_ GUARDED_BY(mutex_) = false;
  bool started_ GUARDED_BY(mutex_) = false;
  Clock::time_point last_ask_ GUARDED_BY(mutex_);
};

}  // namespace

void MapLargeBlocksApart() { mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlock)); }

void GiveBackSoon() {
  static Trimmer* trimmer = new Trimmer;  // never destroyed: its thread runs until exit
  trimmer->Ask();
}

}  // namespace pellar::memory
