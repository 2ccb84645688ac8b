#pragma once
// A column value as SQLite holds it: null, a 64-bit integer, a double, a text or a blob.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace pellar::schema {

struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};

using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

// "null", "int64", "double", "text" or "blob": how errors name a value's kind.
std::string_view KindName(const Value& value);

}  // namespace pellar::schema
