#pragma once
// Base64 text forms of bytes (RFC 4648).

#include <string>
#include <string_view>

namespace pellar::openssl {

// The standard form with padding ("aGk=").
std::string Base64(std::string_view bytes);
// The URL-safe form without padding ("-_" in place of "+/").
std::string Base64Url(std::string_view bytes);

}  // namespace pellar::openssl
