#pragma once
// SHA-256 of one byte string.

#include <string>
#include <string_view>

namespace pellar::openssl {

// The 32-byte digest of `bytes`.
std::string Sha256(std::string_view bytes);

}  // namespace pellar::openssl
