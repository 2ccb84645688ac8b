/*
 * Produces Base64 text of bytes through OpenSSL's block encoder, and derives the URL-safe unpadded
 * form from that standard padded text.
 */
#include "lib/openssl/base64.h"

#include <openssl/evp.h>

namespace pellar::openssl {

std::string Base64(std::string_view bytes) {
  // Four characters per three bytes, rounded up, plus one for the NUL that EVP_EncodeBlock writes;
  // 5 bytes give 8 + 1 = 9. The resize drops the NUL.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                             reinterpret_cast<const unsigned char*>(bytes.data()),
                             static_cast<int>(bytes.size()));
  text.resize(size);
  return text;
}

std::string Base64Url(std::string_view bytes) {
  std::string text = Base64(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

}  // namespace pellar::openssl
