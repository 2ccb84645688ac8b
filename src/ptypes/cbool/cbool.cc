/*
 * Builds, prints and parses the cloud API's flag message. Of wraps a plain bool. UnmarshalJSON
 * accepts several spellings in any case. The parameter converter accepts only a real JSON boolean
 * and builds the flag through Of.
 */
#include "ptypes/cbool/cbool.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace pellar::cbool {

ConvertibleBoolean Of(bool v) {
  ConvertibleBoolean flag;
  flag.set_v(v);
  return flag;
}

std::string_view MarshalJSON(const ConvertibleBoolean& flag) { return flag.v() ? "true" : "false"; }

Status UnmarshalJSON(ConvertibleBoolean& flag, std::string_view token) {
  static constexpr std::array<std::string_view, 4> kTrue = {"1", "y", "yes", "true"};
  static constexpr std::array<std::string_view, 4> kFalse = {"0", "n", "no", "false"};
  std::string lower(token);
  // The match runs on a lower-cased copy, so "TRUE", "Yes" and "N" are found in the lists, while
  // the error text quotes the token as it came.
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (std::ranges::find(kTrue, lower) != kTrue.end()) {
    flag.set_v(true);
  } else if (std::ranges::find(kFalse, lower) != kFalse.end()) {
    flag.set_v(false);
  } else {
    return Fail("boolean unmarshal error: invalid input (" + std::string(token) + ")",
                ErrorCode::kInvalidArgument);
  }
  return {};
}

}  // namespace pellar::cbool

namespace pellar::decode {

Status Converter<cbool::ConvertibleBoolean>::Convert(const nlohmann::json& value,
                                                     cbool::ConvertibleBoolean& out) {
  // Unlike UnmarshalJSON, this path takes no strings or numbers: "yes" or 1 fails here.
  if (!value.is_boolean())
    return Fail(Describe(value) + " is not a boolean", ErrorCode::kInvalidArgument);
  out = cbool::Of(value.get<bool>());
  return {};
}

}  // namespace pellar::decode
