/*
 * Seals and opens small secrets with AES-256-GCM under a 32-byte key kept in a file in the user's
 * folder. ForUser reads the key when the file exists, or makes a random one and writes it to a new
 * 0600 file, syncing it before use; a DataProtection holds only that key. Protect lays out the
 * version byte, the nonce, the cipher text and the tag in one string, and Unprotect checks that
 * layout and the version before decrypting and checking the tag.
 */
#include "platform/dataprotection/data_protection.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <span>

#include "lib/utils/local_file.h"

namespace pellar::platform {
namespace {

// AES-256-GCM with a random 96-bit nonce per message.
constexpr uint8_t kVersion = 1;
constexpr size_t kNonceSize = 12;
// The tag follows the cipher text, so a sealed string is 1 + 12 + 16 = 29 bytes longer than its
// plain text.
constexpr size_t kTagSize = 16;
constexpr const char* kKeyFileName = ".user-key";

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

const uint8_t* Bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }
uint8_t* Bytes(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

}  // namespace

Result<DataProtection> DataProtection::ForUser(const std::filesystem::path& folder) {
  std::array<uint8_t, 32> key;
  std::string path = (folder / kKeyFileName).string();
  if (utils::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); fd) {
    auto read = utils::ReadFullyAt(fd.get(), 0, std::span(key));
    // A file shorter than the key counts as damaged and is not replaced, so data sealed under it
    // is not lost silently.
    if (!read || *read != key.size()) return Fail("user key file " + path + " is damaged");
    return DataProtection(key);
  }
  // Any failure other than a missing file, such as no permission, is an error instead of a reason
  // to make a new key.
  if (errno != ENOENT) return Fail(SystemError("could not open user key file " + path, errno));
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
    return Fail("could not make a user key");
  // O_EXCL makes creation fail rather than overwrite a key that another process wrote after the
  // open above failed.
  utils::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return Fail(SystemError("could not create user key file " + path, errno));
  Status written = utils::WriteFully(fd.get(), std::span<const uint8_t>(key));
  // The key is on disk before anything can be sealed with it.
  if (written && ::fsync(fd.get()) != 0) written = Fail(SystemError("", errno));
  if (written) written = fd.Close();
  // The partly written file is removed so that the next ForUser makes a key again instead of
  // finding a damaged file.
  if (!written) {
    ::unlink(path.c_str());
    return Fail(written.error().wrap("could not write user key file " + path));
  }
  return DataProtection(key);
}

Result<std::string> DataProtection::Protect(std::string_view plain) const {
  // E.g. 5 plain bytes give a 34-byte sealed string.
  std::string sealed(1 + kNonceSize + plain.size() + kTagSize, '\0');
  sealed[0] = static_cast<char>(kVersion);
  uint8_t* nonce = Bytes(sealed) + 1;
  uint8_t* body = nonce + kNonceSize;
  if (RAND_bytes(nonce, kNonceSize) != 1) return Fail("could not make a nonce");
  Cipher ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // GCM produces as much cipher text as plain text, so the tag is written right after plain.size()
  // bytes of body.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), body, &len, Bytes(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), body + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, body + plain.size()) != 1)
    return Fail("could not protect data");
  return sealed;
}

Result<std::string> DataProtection::Unprotect(std::string_view sealed) const {
  // 29 bytes is the size of a sealed empty text; anything shorter, or with another version byte,
  // is refused before any decryption.
  if (sealed.size() < 1 + kNonceSize + kTagSize || static_cast<uint8_t>(sealed[0]) != kVersion)
    return Fail("protected data is not in a known form");
  const uint8_t* nonce = Bytes(sealed) + 1;
  const uint8_t* body = nonce + kNonceSize;
  size_t body_size = sealed.size() - 1 - kNonceSize - kTagSize;
  std::string plain(body_size, '\0');
  // GCM wants a writable tag buffer.
  uint8_t tag[kTagSize];
  std::memcpy(tag, body + body_size, kTagSize);
  Cipher ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The tag is checked only by EVP_DecryptFinal_ex; until it passes, `plain` is never returned.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), Bytes(plain), &len, body, static_cast<int>(body_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), Bytes(plain) + len, &len) != 1)
    return Fail("could not unprotect data: wrong key or altered data");
  return plain;
}

}  // namespace pellar::platform
