/*
 * Checks artwork hashes and joins fetch addresses for the artwork service.
 */
#include "artwork/service.h"

#include <algorithm>

namespace pellar::artwork {

bool IsSafeHash(std::string_view hash) {
  // Only ASCII letters, digits, "-" and "_" pass; an empty or 129-character hash is refused.
  return !hash.empty() && hash.size() <= 128 && std::ranges::all_of(hash, [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

std::string GetURL(std::string_view base, std::string_view hash) {
  std::string url(base);
  url.append("/get/").append(hash);
  return url;
}

}  // namespace pellar::artwork
