/*
 * Writes a Timestamp as UTC text, and reads one from a JSON integer of Unix seconds.
 */
#include "qozcloud/timestamp.h"

#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace pellar::qozcloud {

std::string Rfc3339(Timestamp t) {
  using namespace std::chrono;
  const sys_seconds at{seconds(t.unix_seconds)};
  // floor rather than a cast, so a time before 1970 still lands on its own day; kZero prints as
  // 0001-01-01T00:00:00Z.
  const sys_days day = floor<days>(at);
  const year_month_day date(day);
  const hh_mm_ss<seconds> time(at - day);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                int(time.minutes().count()), int(time.seconds().count()));
  return text;
}

}  // namespace pellar::qozcloud

namespace pellar::decode {

Status Converter<qozcloud::Timestamp>::Convert(const nlohmann::json& value,
                                               qozcloud::Timestamp& out) {
  // Unsigned is tested first because the library keeps a non-negative integer as unsigned, and one
  // above INT64_MAX would not fit; a float or a quoted number fails at the end.
  if (value.is_number_unsigned()) {
    if (value.get<uint64_t>() > uint64_t(INT64_MAX)) return Fail("time stamp out of range");
    out.unix_seconds = int64_t(value.get<uint64_t>());
    return {};
  }
  if (value.is_number_integer()) {
    out.unix_seconds = value.get<int64_t>();
    return {};
  }
  return Fail(Describe(value) + " is not a time stamp of Unix seconds");
}

}  // namespace pellar::decode
