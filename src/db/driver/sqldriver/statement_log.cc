/*
 * Writes failed statements as errors and statements slower than a threshold as warnings, each with
 * its SQL text.
 */
#include "db/driver/sqldriver/statement_log.h"

#include "lib/log/log.h"

namespace pellar::driver::sqldriver {

void LogFailure(std::string_view sql, const Error& error) {
  log::Error("sql statement failed", {{"error", error}, {"sql", sql}});
}

void LogIfSlow(std::string_view sql, std::chrono::steady_clock::time_point started,
               std::chrono::milliseconds threshold) {
  auto elapsed = std::chrono::steady_clock::now() - started;
  // A time equal to the threshold counts as slow; a threshold of zero logs every statement.
  if (elapsed < threshold) return;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  log::Warn("slow sql statement", {{"elapsed_ms", ms}, {"sql", sql}});
}

}  // namespace pellar::driver::sqldriver
