#pragma once
// The statement log: failed statements as errors, slow ones as warnings; a missing record is
// not reported.

#include <chrono>
#include <string_view>

#include "lib/errors/error.h"

namespace pellar::driver::sqldriver {

void LogFailure(std::string_view sql, const Error& error);
// Warns when the statement ran at least `threshold` since `started`.
void LogIfSlow(std::string_view sql, std::chrono::steady_clock::time_point started,
               std::chrono::milliseconds threshold);

}  // namespace pellar::driver::sqldriver
