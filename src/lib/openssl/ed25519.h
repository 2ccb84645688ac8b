#pragma once
// Ed25519 signatures over OpenSSL's EVP interface: the release archives are signed with it.

#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace pellar::openssl {

inline constexpr std::size_t kEd25519KeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

// Whether `signature` is a valid signature of `message` under the raw 32-byte public key.
// A key or signature of the wrong size is an error; a signature that does not verify is false.
Result<bool> VerifyEd25519(std::string_view public_key, std::string_view message,
                           std::string_view signature);

// The 64-byte signature of `message` under the raw 32-byte private key (the release tools and
// the tests' release service sign with it).
Result<std::string> SignEd25519(std::string_view private_key, std::string_view message);

// The raw public half of a raw private key.
Result<std::string> Ed25519PublicKey(std::string_view private_key);

// SHA-512 of bytes, and of a whole file read in pieces.
std::string Sha512(std::string_view bytes);
Result<std::string> Sha512OfFile(const std::string& path);

// Lower-case hexadecimal text back to bytes; an error for odd lengths or other characters.
Result<std::string> Unhex(std::string_view hex);

}  // namespace pellar::openssl
