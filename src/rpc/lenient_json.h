#pragma once
// Reading request texts that are valid JSON but that the parser refuses, so that their uuid
// can still be read and answered.

#include <string_view>

#include <nlohmann/json.hpp>

namespace pellar::rpc {

// `text` parsed as JSON; discarded when it is not JSON. Two things JSON allows and the parser
// refuses are read leniently: a lone surrogate escape ("\ud800") becomes U+FFFD, and a number
// beyond the range of a double (1e400) becomes a text holding the number as written, which a
// numeric field then refuses as out of range.
nlohmann::json ParseLeniently(std::string_view text);

}  // namespace pellar::rpc
