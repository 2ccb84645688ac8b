/*
 * Opens and owns one SQLite connection and turns the return codes of its calls into Status or
 * Result values through Check and ErrorOf. Open hands the handle to an owner before it looks at
 * the return code, and Prepare yields a Statement that owns its own handle and finalizes it.
 */
#include "lib/sqlite/database.h"

#include <string>
#include <utility>

#include "lib/sqlite/error.h"

namespace pellar::sqlite {

Result<Database> Database::Open(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  // sqlite3_open_v2 can give a handle even when it fails, so the owner is made first and its
  // destructor closes that handle on the error return.
  Database owner(db);
  if (rc != SQLITE_OK) return std::unexpected(ErrorOf(db, rc).wrap("open " + path.string()));
  // From here on, calls on this connection return extended result codes, such as
  // SQLITE_BUSY_SNAPSHOT rather than SQLITE_BUSY.
  sqlite3_extended_result_codes(db, 1);
  return owner;
}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    // The connection held before is closed before the other's is taken over; closing a null handle
    // does nothing.
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Status Database::SetBusyTimeout(std::chrono::milliseconds timeout) {
  return Check(db_, sqlite3_busy_timeout(db_, static_cast<int>(timeout.count())));
}

Status Database::Exec(std::string_view sql) {
  // sqlite3_exec reads its text up to a NUL byte, so the view is copied into a terminated string.
  std::string text(sql);
  return Check(db_, sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr));
}

Result<Statement> Database::Prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so the view needs no terminator; SQLITE_PREPARE_PERSISTENT tells SQLite
  // that the statement will be kept and run more than once.
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(ErrorOf(db_, rc));
  return Statement(stmt);
}

std::string QuoteIdentifier(std::string_view name) {
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted += '"';
  for (char c : name) {
    // Each inner double quote is doubled, so a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

}  // namespace pellar::sqlite
