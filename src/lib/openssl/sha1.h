#pragma once
// SHA-1 over OpenSSL's EVP interface, fed in pieces.

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace pellar::openssl {

class Sha1 {
 public:
  static constexpr std::size_t kSize = 20;

  Sha1();
  // Starts a new digest, dropping what was fed so far.
  void Reset();
  void Update(std::span<const std::uint8_t> bytes);
  void Update(std::string_view bytes);
  // The 20-byte digest of everything fed since the last Reset; resets.
  std::string Final();

  // The digest of one byte string.
  static std::string Of(std::string_view bytes);

 private:
  struct FreeContext {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, FreeContext> ctx_;
};

// Lower-case hexadecimal form of a digest (or any bytes).
std::string Hex(std::string_view bytes);

}  // namespace pellar::openssl
