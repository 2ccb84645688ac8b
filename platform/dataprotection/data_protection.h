#pragma once
// The user's data protection: seals small secrets so that only this user can open them
// again. The key is kept per user, readable by that user alone.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace pellar::platform {

class DataProtection {
 public:
  // Loads the user's key from `folder`, creating it on first use.
  static Result<DataProtection> ForUser(const std::filesystem::path& folder);

  // Sealed bytes: a version byte, a fresh nonce, the cipher text and its tag.
  Result<std::string> Protect(std::string_view plain) const;
  // The plain bytes; an error when `sealed` was not made with this user's key or was altered.
  Result<std::string> Unprotect(std::string_view sealed) const;

 private:
  explicit DataProtection(const std::array<uint8_t, 32>& key) : key_(key) {}
  std::array<uint8_t, 32> key_;
};

}  // namespace pellar::platform
