#pragma once
// One SQLite connection of the driver with its prepared statements, kept per SQL text.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/errors/error.h"
#include "lib/sqlite/database.h"
#include "lib/sqlite/statement.h"

namespace pellar::driver::sqldriver {

class Connection;

// A prepared statement lent by a connection; reset (bindings cleared) when it goes out of scope.
class StatementLease {
 public:
  StatementLease(sqlite::Statement* cached, bool* in_use) : stmt_(cached), in_use_(in_use) {}
  explicit StatementLease(sqlite::Statement own);
  StatementLease(StatementLease&& other) noexcept;
  StatementLease& operator=(StatementLease&&) = delete;
  ~StatementLease();

  sqlite::Statement& operator*() const { return *stmt_; }
  sqlite::Statement* operator->() const { return stmt_; }

 private:
  std::optional<sqlite::Statement> own_;  // not cached: the cached one was in use
  sqlite::Statement* stmt_;
  bool* in_use_ = nullptr;
};

class Connection {
 public:
  // Opens the file in WAL mode with the given busy timeout.
  static Result<std::unique_ptr<Connection>> Open(const std::filesystem::path& path,
                                                  std::chrono::milliseconds busy_timeout);

  sqlite::Database& db() { return db_; }
  // The statement for the SQL text, prepared on first use and kept for the next ones.
  Result<StatementLease> Prepare(const std::string& sql);

 private:
  struct Entry {
    sqlite::Statement stmt;
    bool in_use = false;
  };
  static constexpr size_t kMaxCached = 256;

  explicit Connection(sqlite::Database db) : db_(std::move(db)) {}

  sqlite::Database db_;
  std::unordered_map<std::string, std::unique_ptr<Entry>> cache_;
};

}  // namespace pellar::driver::sqldriver
