/*
 * Converts between millisecond counts and google.protobuf.Timestamp in both directions by integer
 * division.
 */
#pragma once
// The times of UpdatesRequest: stored milliseconds <-> google.protobuf.Timestamp.

#include <google/protobuf/timestamp.pb.h>

#include <cstdint>

namespace pellar::api {

// 1500 ms gives seconds 1 and nanos 500000000.
inline google::protobuf::Timestamp TimestampFromMillis(std::int64_t ms) {
  google::protobuf::Timestamp t;
  t.set_seconds(ms / 1000);
  t.set_nanos(static_cast<std::int32_t>(ms % 1000) * 1000000);
  return t;
}

inline std::int64_t MillisFromTimestamp(const google::protobuf::Timestamp& t) {
  // Nanoseconds below a whole millisecond are cut off: seconds 1 with nanos 500999999 gives 1500.
  return (t.seconds() * 1000000000 + t.nanos()) / 1000000;
}

}  // namespace pellar::api
