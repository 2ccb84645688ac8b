/*
 * An incremental SHA-1 digest over one EVP context kept ready for input: construction and each
 * Final reset it, so one object hashes message after message.
 */
#include "lib/openssl/sha1.h"

#include <cstdlib>

#include "lib/log/log.h"

namespace pellar::openssl {

Sha1::Sha1() : ctx_(EVP_MD_CTX_new()) {
  // A failed allocation ends the process rather than leaving an object with no context.
  if (!ctx_) log::Fatal("could not allocate a SHA-1 context");
  Reset();
}

void Sha1::Reset() {
  // Fails only when memory runs out or SHA-1 is missing from OpenSSL.
  if (EVP_DigestInit_ex(ctx_.get(), EVP_sha1(), nullptr) != 1)
    log::Fatal("could not start a SHA-1 digest");
}

void Sha1::Update(std::span<const std::uint8_t> bytes) {
  EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
}

void Sha1::Update(std::string_view bytes) {
  EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
}

std::string Sha1::Final() {
  std::string digest(kSize, '\0');
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx_.get(), reinterpret_cast<unsigned char*>(digest.data()), &size);
  // Restarting here lets the next Update begin a new message without a call to Reset.
  Reset();
  return digest;
}

std::string Sha1::Of(std::string_view bytes) {
  Sha1 sha;
  sha.Update(bytes);
  return sha.Final();
}

// Each byte becomes two digits, high nibble first: 0xAB gives "ab".
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    text.push_back(kDigits[c >> 4]);
    text.push_back(kDigits[c & 0xf]);
  }
  return text;
}

}  // namespace pellar::openssl
