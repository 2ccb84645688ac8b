#pragma once
// The form in which names are stored, compared and searched.

#include <string>
#include <string_view>

namespace pellar::utils {

// Trims white space, lower-cases, decomposes by compatibility, drops the nonspacing
// marks and composes by compatibility: " Zoë Renée " becomes "zoe renee".
// Bytes that are not valid UTF-8 become U+FFFD.
std::string Normalize(std::string_view text);

}  // namespace pellar::utils
