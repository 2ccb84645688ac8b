/*
 * Turns SQLite return codes into Error values, preferring the connection's own message and falling
 * back to the generic text of the code.
 */
#include "lib/sqlite/error.h"

namespace pellar::sqlite {

Error ErrorOf(sqlite3* db, int rc) {
  // The connection's message describes rc only when the connection's last code is that same code.
  if (db != nullptr && sqlite3_errcode(db) == rc) return Error(sqlite3_errmsg(db));
  return Error(sqlite3_errstr(rc));
}

Status Check(sqlite3* db, int rc) {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(ErrorOf(db, rc));
}

}  // namespace pellar::sqlite
