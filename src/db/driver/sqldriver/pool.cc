#include "db/driver/sqldriver/pool.h"

namespace pellar::driver::sqldriver {

ConnectionLease::~ConnectionLease() {
  if (pool_ && owned_) pool_->Release(std::move(owned_), generation_);
}

Result<ConnectionLease> Pool::Acquire() {
  int generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return Fail("database is closed", ErrorCode::kClosed);
    ++borrowed_;  // counted before the lock is left, so Close waits for it
    if (!idle_.empty()) {
      Idle idle = std::move(idle_.back());
      idle_.pop_back();
      return ConnectionLease(shared_from_this(), std::move(idle.connection), idle.generation);
    }
    generation = generation_;
  }
  auto connection = Connection::Open(path_, busy_timeout_);
  if (!connection) {
    Release(nullptr, generation);
    return Fail(connection.error());
  }
  return ConnectionLease(shared_from_this(), std::move(*connection), generation);
}

void Pool::Release(std::unique_ptr<Connection> connection, int generation) {
  std::unique_ptr<Connection> closing;  // closed outside the lock
  {
    std::lock_guard lock(mutex_);
    --borrowed_;
    if (handed_over_ || generation != generation_) {
      closing = std::move(connection);
    } else if (connection) {
      idle_.push_back({std::move(connection), generation});
    }
  }
  returned_.notify_all();
}

std::vector<std::unique_ptr<Connection>> Pool::Close(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  closed_ = true;
  returned_.wait_for(lock, wait, [this] { return borrowed_ == 0; });
  handed_over_ = true;
  std::vector<std::unique_ptr<Connection>> idle;
  for (Idle& entry : idle_) idle.push_back(std::move(entry.connection));
  idle_.clear();
  return idle;
}

int Pool::borrowed() const {
  std::lock_guard lock(mutex_);
  return borrowed_;
}

void Pool::Renew() {
  std::vector<Idle> closing;
  std::lock_guard lock(mutex_);
  ++generation_;
  closing.swap(idle_);
}

}  // namespace pellar::driver::sqldriver
