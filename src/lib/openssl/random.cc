/*
 * Draws the asked number of bytes from OpenSSL's generator, reporting OpenSSL's first queued
 * reason on failure.
 */
#include "lib/openssl/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

namespace pellar::openssl {

Result<std::string> RandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    char reason[256];
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    return Fail(std::string("could not draw random bytes: ") + reason);
  }
  return bytes;
}

}  // namespace pellar::openssl
