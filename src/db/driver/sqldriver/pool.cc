/*
 * Lends the SQLite connections of one file, caps how many are open, and closes idle ones on a
 * background thread. Acquire takes the most recently idle connection or opens a new one outside
 * the lock. The lease's destructor hands the connection to Release, which queues it as idle, or
 * closes it once Renew moved the generation on or Close took the idle ones. The counters and idle_
 * live under mutex_; returned_ wakes borrowers and Close, and idled_ wakes the closer thread.
 */
#include "db/driver/sqldriver/pool.h"

#include <algorithm>

namespace pellar::driver::sqldriver {
namespace {

using Clock = std::chrono::steady_clock;

// Connections the current thread holds, of any pool: such a thread never waits for another.
thread_local int held_here = 0;

}  // namespace

ConnectionLease::ConnectionLease(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> owned,
                                 int generation)
    : pool_(std::move(pool)),
      owned_(std::move(owned)),
      connection_(owned_.get()),
      generation_(generation) {
  // Acquire reads this count: a thread already holding a lease skips the wait, which could
  // otherwise block on a connection that only this thread will return.
  ++held_here;
}

ConnectionLease::~ConnectionLease() {
  // A transaction's lease, or one moved from, has no pool or owned connection and gives nothing
  // back.
  if (!pool_ || !owned_) return;
  --held_here;
  pool_->Release(std::move(owned_), generation_);
}

std::shared_ptr<Pool> Pool::New(std::filesystem::path path, PoolOptions options) {
  std::shared_ptr<Pool> pool(new Pool(std::move(path), options));
  // The thread gets a raw pointer, so it does not keep the pool alive; the destructor joins it.
  pool->closer_ = std::thread([raw = pool.get()] { raw->CloseIdle(); });
  return pool;
}

Pool::Pool(std::filesystem::path path, PoolOptions options)
    : path_(std::move(path)), options_([&] {
        if (options.max_open <= 0)
          options.max_open = std::max(4, static_cast<int>(std::thread::hardware_concurrency()));
        return options;
      }()) {}

Pool::~Pool() {
  {
    thread::MutexLock lock(mutex_);
    ending_ = true;
  }
  // The closer sees ending_ and returns, and it must be joined before the members it uses are
  // destroyed.
  idled_.NotifyAll();
  closer_.join();
}

Result<ConnectionLease> Pool::Acquire() {
  int generation = 0;
  {
    thread::MutexLock lock(mutex_);
    const bool nested = held_here > 0;
    const auto give_up = Clock::now() + options_.busy_timeout;
    // After the busy time-out the loop breaks and a new connection opens anyway, so open_ may
    // exceed max_open.
    while (!closed_ && !nested && idle_.empty() && open_ >= options_.max_open)
      if (!returned_.WaitUntil(mutex_, give_up)) break;  // then beyond the cap
    if (closed_) return Fail("database is closed", ErrorCode::kClosed);
    ++borrowed_;  // counted before the lock is left, so Close waits for it
    if (!idle_.empty()) {
      Idle idle = std::move(idle_.back());
      idle_.pop_back();
      return ConnectionLease(shared_from_this(), std::move(idle.connection), idle.generation);
    }
    // The slot is counted before the lock is left, so concurrent borrowers see it. The generation
    // is read now, so a Renew during the open makes Release close this connection.
    ++open_;
    generation = generation_;
  }
  auto connection = Connection::Open(path_, options_.busy_timeout);
  if (!connection) {
    {
      thread::MutexLock lock(mutex_);
      // Undoing both counts frees the slot; waiters and Close are woken to see it.
      --open_;
      --borrowed_;
    }
    returned_.NotifyAll();
    return Fail(connection.error());
  }
  return ConnectionLease(shared_from_this(), std::move(*connection), generation);
}

void Pool::Release(std::unique_ptr<Connection> connection, int generation) {
  std::unique_ptr<Connection> closing;  // closed outside the lock
  bool first_idle = false;
  {
    thread::MutexLock lock(mutex_);
    --borrowed_;
    // The connection moved into `closing` is destroyed after the lock is released.
    if (handed_over_ || generation != generation_) {
      closing = std::move(connection);
      --open_;
    } else {
      first_idle = idle_.empty();
      idle_.push_back({std::move(connection), generation, Clock::now()});
    }
  }
  returned_.NotifyAll();
  // The closer waits for a first idle connection, else until the one idle longest (the front)
  // is due: one put behind it changes neither, and waking the closer for every statement cost
  // a wake-up each.
  if (first_idle) idled_.NotifyAll();
}

std::vector<std::unique_ptr<Connection>> Pool::Close(std::chrono::milliseconds wait) {
  thread::MutexLock lock(mutex_);
  closed_ = true;
  returned_.NotifyAll();  // borrowers waiting give up
  const auto give_up = Clock::now() + wait;
  // Loops until borrowed_ reaches 0 or the wait runs out; leases returned afterwards are closed
  // because handed_over_ is set.
  while (borrowed_ > 0 && returned_.WaitUntil(mutex_, give_up)) {
  }
  handed_over_ = true;
  std::vector<std::unique_ptr<Connection>> idle;
  for (Idle& entry : idle_) idle.push_back(std::move(entry.connection));
  // The handed-over connections belong to the caller and no longer count as open.
  open_ -= static_cast<int>(idle_.size());
  idle_.clear();
  return idle;
}

int Pool::borrowed() const {
  thread::MutexLock lock(mutex_);
  return borrowed_;
}

int Pool::open() const {
  thread::MutexLock lock(mutex_);
  return open_;
}

void Pool::Renew() {
  std::vector<Idle> closing;
  {
    thread::MutexLock lock(mutex_);
    ++generation_;
    // The old idle connections are destroyed when `closing` goes out of scope, outside the lock;
    // borrowed ones carry the old generation and close in Release.
    closing.swap(idle_);
    open_ -= static_cast<int>(closing.size());
  }
  returned_.NotifyAll();
}

void Pool::CloseIdle() {
  for (;;) {
    std::vector<Idle> closing;  // closed outside the lock
    {
      thread::MutexLock lock(mutex_);
      if (ending_) return;
      if (idle_.empty()) {
        idled_.Wait(mutex_);
        continue;
      }
      // The front has been idle the longest.
      const Clock::time_point now = Clock::now();
      // After any wake-up, whether early, from ending_ or from a new first idle connection, the
      // loop checks again from the top.
      if (now < idle_.front().since + options_.idle_close) {
        idled_.WaitUntil(mutex_, idle_.front().since + options_.idle_close);
        continue;
      }
      // Release appends with the current time and Acquire takes from the back, so `since` never
      // decreases along idle_. Example: with idle_close 30 s, since 0 s, 10 s and 40 s, and now 45
      // s, the first two are closed.
      auto fresh = std::find_if(idle_.begin(), idle_.end(),
                                [&](const Idle& i) { return i.since + options_.idle_close > now; });
      closing.assign(std::make_move_iterator(idle_.begin()), std::make_move_iterator(fresh));
      idle_.erase(idle_.begin(), fresh);
      open_ -= static_cast<int>(closing.size());
    }
    // Freed slots let waiting borrowers open new connections.
    returned_.NotifyAll();
  }
}

}  // namespace pellar::driver::sqldriver
