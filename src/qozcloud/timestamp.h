#pragma once
// The storage protocol's point in time: read only from a bare integer of Unix seconds (a
// quoted number, a fraction or null fails the whole answer), written as that integer.

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "lib/decode/decode.h"
#include "lib/errors/error.h"

namespace pellar::qozcloud {

struct Timestamp {
  // Unix seconds of 1 January of the year 1, 00:00:00 UTC: the zero time.
  static constexpr int64_t kZero = -62135596800;
  int64_t unix_seconds = kZero;

  bool IsZero() const { return unix_seconds == kZero; }
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// "2023-11-14T22:13:20Z": RFC 3339 in UTC with whole seconds, as "lastSync" travels.
std::string Rfc3339(Timestamp t);

}  // namespace pellar::qozcloud

namespace pellar::decode {
template <>
struct Converter<qozcloud::Timestamp> {
  static Status Convert(const nlohmann::json& value, qozcloud::Timestamp& out);
};
}  // namespace pellar::decode
