#pragma once
// Failures of the SQLite C API as pellar::Error values carrying SQLite's own message.

#include <sqlite3.h>

#include "lib/errors/error.h"

namespace pellar::sqlite {

// The error of the last failed call on `db` (SQLite's message, "database is locked" ...);
// `rc` is used for the text when the connection has none (out of memory, no handle).
Error ErrorOf(sqlite3* db, int rc);

// Ok for SQLITE_OK, otherwise ErrorOf.
Status Check(sqlite3* db, int rc);

}  // namespace pellar::sqlite
