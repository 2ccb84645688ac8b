#include "lib/openssl/sha256.h"

#include <openssl/evp.h>

#include "lib/log/log.h"

namespace pellar::openssl {

std::string Sha256(std::string_view bytes) {
  std::string digest(32, '\0');
  unsigned int size = 0;
  // Fails only when memory runs out or SHA-256 is missing from OpenSSL.
  if (EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &size,
                 EVP_sha256(), nullptr) != 1)
    log::Fatal("could not compute a SHA-256 digest");
  return digest;
}

}  // namespace pellar::openssl
