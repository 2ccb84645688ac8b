#include "db/driver/sqldriver/pool.h"

namespace pellar::driver::sqldriver {

ConnectionLease::~ConnectionLease() {
  if (pool_ != nullptr && owned_) pool_->Release(std::move(owned_));
}

Result<ConnectionLease> Pool::Acquire() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return Fail("database is closed", ErrorCode::kClosed);
    if (!idle_.empty()) {
      auto connection = std::move(idle_.back());
      idle_.pop_back();
      return ConnectionLease(*this, std::move(connection));
    }
  }
  auto connection = Connection::Open(path_, busy_timeout_);
  if (!connection) return Fail(connection.error());
  return ConnectionLease(*this, std::move(*connection));
}

void Pool::Release(std::unique_ptr<Connection> connection) {
  std::lock_guard lock(mutex_);
  if (!closed_) idle_.push_back(std::move(connection));
}

void Pool::Close() {
  std::vector<std::unique_ptr<Connection>> closing;
  std::lock_guard lock(mutex_);
  closed_ = true;
  closing.swap(idle_);
}

}  // namespace pellar::driver::sqldriver
