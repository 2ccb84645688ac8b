#pragma once
// Unguessable bytes, for values that must not be predicted (sign-in state, PKCE verifiers).

#include <cstddef>
#include <string>

#include "lib/errors/error.h"

namespace pellar::openssl {

// `count` bytes from OpenSSL's cryptographic generator.
Result<std::string> RandomBytes(std::size_t count);

}  // namespace pellar::openssl
