#pragma once
// The connections of one database file: each operation outside a transaction borrows one. At
// most `max_open` are open; a borrower waits for one to come back, and connections left idle
// for `idle_close` are closed.

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "db/driver/sqldriver/connection.h"
#include "lib/errors/error.h"
#include "lib/thread/mutex.h"

namespace pellar::driver::sqldriver {

class Pool;

// A connection borrowed from the pool (returned when the lease ends) or, inside a transaction,
// the transaction's own connection (not returned). A borrowed lease keeps the pool alive, so
// it may outlive the driver.
class ConnectionLease {
 public:
  explicit ConnectionLease(Connection& borrowed) : connection_(&borrowed) {}
  ConnectionLease(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> owned, int generation);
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

struct PoolOptions {
  std::chrono::milliseconds busy_timeout{5000};  // of each connection
  int max_open = 0;                              // 0: one per hardware thread, at least 4
  std::chrono::milliseconds idle_close{30000};
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  static std::shared_ptr<Pool> New(std::filesystem::path path, PoolOptions options);
  ~Pool();

  // An idle connection, or a new one while fewer than max_open are open; else waits for one
  // to come back. A thread that holds a connection already gets one at once, as does a
  // borrower that has waited the busy time-out (so an unforeseen circle of waits slows down
  // instead of hanging). "database is closed" once Close has begun.
  Result<ConnectionLease> Acquire() EXCLUDES(mutex_);
  // Stops lending, then waits at most `wait` for the borrowed connections to come back (those
  // still out are closed when they do). Hands over the idle connections, for a last statement
  // before they close; none on a second call.
  std::vector<std::unique_ptr<Connection>> Close(std::chrono::milliseconds wait) EXCLUDES(mutex_);
  // Connections lent and not yet given back.
  int borrowed() const EXCLUDES(mutex_);
  // Connections open, lent or idle.
  int open() const EXCLUDES(mutex_);
  // Closes the idle connections, and those in use when they come back: new statistics were
  // gathered, which connections load when they open.
  void Renew() EXCLUDES(mutex_);

 private:
  friend class ConnectionLease;
  Pool(std::filesystem::path path, PoolOptions options);
  struct Idle {
    std::unique_ptr<Connection> connection;
    int generation;
    std::chrono::steady_clock::time_point since;
  };
  void Release(std::unique_ptr<Connection> connection, int generation) EXCLUDES(mutex_);
  // Closes the connections idle for idle_close, until the pool ends.
  void CloseIdle() EXCLUDES(mutex_);

  const std::filesystem::path path_;
  const PoolOptions options_;
  mutable thread::Mutex mutex_;
  thread::CondVar returned_;                   // a connection came back or closed, or Close began
  thread::CondVar idled_;                      // for CloseIdle: a connection went idle, or the end
  std::vector<Idle> idle_ GUARDED_BY(mutex_);  // the most recently used last
  int borrowed_ GUARDED_BY(mutex_) = 0;
  int open_ GUARDED_BY(mutex_) = 0;
  int generation_ GUARDED_BY(mutex_) = 0;
  bool closed_ GUARDED_BY(mutex_) = false;       // lends no more
  bool handed_over_ GUARDED_BY(mutex_) = false;  // Close has taken the idle connections
  bool ending_ GUARDED_BY(mutex_) = false;       // the destructor runs
  std::thread closer_;
};

}  // namespace pellar::driver::sqldriver
