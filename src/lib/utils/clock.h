#pragma once
// The wall clock in the unit of the records' time stamps.

#include <chrono>
#include <cstdint>

namespace pellar::utils {

// The current wall-clock time in whole milliseconds since 1970-01-01 00:00:00 UTC: the unit of
// every record time stamp.
inline std::int64_t MillisecondsNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace pellar::utils
