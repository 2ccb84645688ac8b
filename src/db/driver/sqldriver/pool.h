#pragma once
// The connections of one database file: each operation outside a transaction borrows one.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "db/driver/sqldriver/connection.h"
#include "lib/errors/error.h"

namespace pellar::driver::sqldriver {

class Pool;

// A connection borrowed from the pool (returned when the lease ends) or, inside a transaction,
// the transaction's own connection (not returned). A borrowed lease keeps the pool alive, so
// it may outlive the driver.
class ConnectionLease {
 public:
  explicit ConnectionLease(Connection& borrowed) : connection_(&borrowed) {}
  ConnectionLease(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> owned, int generation)
      : pool_(std::move(pool)),
        owned_(std::move(owned)),
        connection_(owned_.get()),
        generation_(generation) {}
  ConnectionLease(ConnectionLease&&) noexcept = default;
  ConnectionLease& operator=(ConnectionLease&&) = delete;
  ~ConnectionLease();

  Connection& operator*() const { return *connection_; }
  Connection* operator->() const { return connection_; }

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> owned_;
  Connection* connection_;
  int generation_ = 0;  // of the pool when the connection was opened
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  static std::shared_ptr<Pool> New(std::filesystem::path path,
                                   std::chrono::milliseconds busy_timeout) {
    return std::shared_ptr<Pool>(new Pool(std::move(path), busy_timeout));
  }

  // An idle connection, or a new one; "database is closed" once Close has begun.
  Result<ConnectionLease> Acquire();
  // Stops lending, then waits at most `wait` for the borrowed connections to come back (those
  // still out are closed when they do). Hands over the idle connections, for a last statement
  // before they close; none on a second call.
  std::vector<std::unique_ptr<Connection>> Close(std::chrono::milliseconds wait);
  // Connections lent and not yet given back.
  int borrowed() const;
  // Closes the idle connections, and those in use when they come back: new statistics were
  // gathered, which connections load when they open.
  void Renew();

 private:
  friend class ConnectionLease;
  Pool(std::filesystem::path path, std::chrono::milliseconds busy_timeout)
      : path_(std::move(path)), busy_timeout_(busy_timeout) {}
  struct Idle {
    std::unique_ptr<Connection> connection;
    int generation;
  };
  void Release(std::unique_ptr<Connection> connection, int generation);

  const std::filesystem::path path_;
  const std::chrono::milliseconds busy_timeout_;
  mutable std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<Idle> idle_;
  int borrowed_ = 0;
  int generation_ = 0;
  bool closed_ = false;       // lends no more
  bool handed_over_ = false;  // Close has taken the idle connections
};

}  // namespace pellar::driver::sqldriver
