#pragma once
// The connections of one database file: each operation outside a transaction borrows one.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "db/driver/sqldriver/connection.h"
#include "lib/errors/error.h"

namespace pellar::driver::sqldriver {

class Pool;

// A connection borrowed from the pool (returned when the lease ends) or, inside a transaction,
// the transaction's own connection (not returned).
class ConnectionLease {
 public:
  explicit ConnectionLease(Connection& borrowed) : connection_(&borrowed) {}
  ConnectionLease(Pool& pool, std::unique_ptr<Connection> owned)
      : pool_(&pool), owned_(std::move(owned)), connection_(owned_.get()) {}
  ConnectionLease(ConnectionLease&&) noexcept = default;
  ConnectionLease& operator=(ConnectionLease&&) = delete;
  ~ConnectionLease();

  Connection& operator*() const { return *connection_; }
  Connection* operator->() const { return connection_; }

 private:
  Pool* pool_ = nullptr;
  std::unique_ptr<Connection> owned_;
  Connection* connection_;
};

class Pool {
 public:
  Pool(std::filesystem::path path, std::chrono::milliseconds busy_timeout)
      : path_(std::move(path)), busy_timeout_(busy_timeout) {}

  // An idle connection, or a new one; "database is closed" after Close.
  Result<ConnectionLease> Acquire();
  // Closes the idle connections; the borrowed ones are closed when given back.
  void Close();

 private:
  friend class ConnectionLease;
  void Release(std::unique_ptr<Connection> connection);

  const std::filesystem::path path_;
  const std::chrono::milliseconds busy_timeout_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
  bool closed_ = false;
};

}  // namespace pellar::driver::sqldriver
