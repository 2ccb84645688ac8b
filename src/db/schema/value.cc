/*
 * Names a value's kind by its position in the variant, for error messages.
 */
#include "db/schema/value.h"

namespace pellar::schema {

std::string_view KindName(const Value& value) {
  static constexpr std::string_view kNames[] = {"null", "int64", "double", "text", "blob"};
  return kNames[value.index()];
}

}  // namespace pellar::schema
