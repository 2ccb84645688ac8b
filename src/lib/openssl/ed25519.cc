/*
 * Ed25519 signing, verification and public-key derivation over raw 32-byte keys, SHA-512 of bytes
 * or of a file, and hexadecimal decoding, all through OpenSSL's EVP calls. Every OpenSSL object is
 * held by a unique_ptr with its own deleter, so each early return frees what was made. Size checks
 * come before any OpenSSL call.
 */
#include "lib/openssl/ed25519.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>

namespace pellar::openssl {
namespace {

// Deleters that let unique_ptr free OpenSSL keys and digest contexts.
struct FreeKey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeContext {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, FreeContext>;

// OpenSSL takes unsigned bytes; this only reinterprets the view's pointer.
const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

Result<bool> VerifyEd25519(std::string_view public_key, std::string_view message,
                           std::string_view signature) {
  if (public_key.size() != kEd25519KeySize) return Fail("invalid Ed25519 public key size");
  // A wrongly sized key is an error, but a wrongly sized signature is only a failed check, so bad
  // input from a peer reads as "not valid".
  if (signature.size() != kEd25519SignatureSize) return false;
  Key key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, Bytes(public_key), public_key.size()));
  DigestContext ctx(EVP_MD_CTX_new());
  // Ed25519 hashes inside the algorithm, so the digest type is null and the whole message goes to
  // one EVP_DigestVerify call instead of update steps.
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return Fail("could not start an Ed25519 verification");
  // Any result other than 1, including an internal failure, comes back as false rather than an
  // error.
  return EVP_DigestVerify(ctx.get(), Bytes(signature), signature.size(), Bytes(message),
                          message.size()) == 1;
}

Result<std::string> SignEd25519(std::string_view private_key, std::string_view message) {
  if (private_key.size() != kEd25519KeySize) return Fail("invalid Ed25519 private key size");
  Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, Bytes(private_key),
                                       private_key.size()));
  DigestContext ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return Fail("could not start an Ed25519 signature");
  std::string signature(kEd25519SignatureSize, '\0');
  // `size` carries the buffer's room in and the written length out; for Ed25519 it is always the
  // 64 bytes reserved.
  size_t size = signature.size();
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     Bytes(message), message.size()) != 1)
    return Fail("could not sign with Ed25519");
  return signature;
}

// Loads the private key and asks OpenSSL for its public half; the result is 32 raw bytes, as
// VerifyEd25519 expects.
Result<std::string> Ed25519PublicKey(std::string_view private_key) {
  if (private_key.size() != kEd25519KeySize) return Fail("invalid Ed25519 private key size");
  Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, Bytes(private_key),
                                       private_key.size()));
  std::string public_key(kEd25519KeySize, '\0');
  size_t size = public_key.size();
  if (!key || EVP_PKEY_get_raw_public_key(
                  key.get(), reinterpret_cast<unsigned char*>(public_key.data()), &size) != 1)
    return Fail("could not derive an Ed25519 public key");
  return public_key;
}

std::string Sha512(std::string_view bytes) {
  // Sized for the largest digest OpenSSL knows, then cut to the length EVP_Digest reports, 64 for
  // SHA-512.
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &size,
             EVP_sha512(), nullptr);
  digest.resize(size);
  return digest;
}

Result<std::string> Sha512OfFile(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return Fail("could not open " + path);
  DigestContext ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr) != 1)
    return Fail("could not start a SHA-512 digest");
  // The file goes through the digest in 64 KiB pieces, so memory stays flat for archives of any
  // size.
  char buffer[64 * 1024];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
    EVP_DigestUpdate(ctx.get(), buffer, n);
  // fread returns 0 both at end of file and on a read error; ferror tells the two apart.
  if (std::ferror(file.get())) return Fail("could not read " + path);
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(digest.data()), &size);
  digest.resize(size);
  return digest;
}

Result<std::string> Unhex(std::string_view hex) {
  // Gives the nibble value of a hex digit, upper or lower case, or -1 for anything else.
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return Fail("invalid hexadecimal text");
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = value(hex[i]), low = value(hex[i + 1]);
    if (high < 0 || low < 0) return Fail("invalid hexadecimal text");
    // The first character of each pair is the high nibble: "0aFF" gives the bytes 0x0a and 0xff.
    bytes.push_back(static_cast<char>(high << 4 | low));
  }
  return bytes;
}

}  // namespace pellar::openssl
