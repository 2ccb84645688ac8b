#pragma once
// Reading request texts that are valid JSON but that the parser refuses, so that their uuid
// can still be read and answered.

#include <string_view>

#include <nlohmann/json.hpp>

namespace pellar::rpc {

// The nesting of arrays and objects a request may have at most, the request's own object
// counted: far inside what a thread's stack holds while a value is written or copied.
inline constexpr int kMaxDepth = 64;

struct Parsed {
  nlohmann::json doc;     // discarded when the text is not JSON
  bool too_deep = false;  // arrays or objects nested deeper than the limit were left out
};

// `text` parsed as JSON. Two things JSON allows and the parser refuses are read leniently: a
// lone surrogate escape ("\ud800") becomes U+FFFD, and a number beyond the range of a double
// (1e400) becomes a text holding the number as written, which a numeric field then refuses as
// out of range. Arrays and objects nested more than `max_depth` deep are left out, so what is
// read of the rest (a uuid) can still be answered.
Parsed ParseLeniently(std::string_view text, int max_depth = kMaxDepth);

}  // namespace pellar::rpc
