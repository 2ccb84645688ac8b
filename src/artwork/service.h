#pragma once
// Where the maker's artwork service is: images go up by POST to the base address, and an
// artwork is fetched from the base address, "/get/" and its hash.

#include <string>
#include <string_view>

namespace pellar::artwork {

inline constexpr const char* kServiceURL = "https://artwork.pellar.app";

// Whether `hash` may go into a path or an address: 1 to 128 letters, digits, "-" or "_".
// Hashes come from records that other devices wrote, so nothing else is let through.
bool IsSafeHash(std::string_view hash);

// base + "/get/" + hash.
std::string GetURL(std::string_view base, std::string_view hash);

}  // namespace pellar::artwork
