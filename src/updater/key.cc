#include "lib/openssl/ed25519.h"
#include "updater/updater.h"

#ifndef PELLAR_UPDATE_PUBLIC_KEY
#error "PELLAR_UPDATE_PUBLIC_KEY must be set by the build"
#endif

namespace pellar::updater {

std::string BuiltInPublicKey() {
  // A key of the wrong form is a broken build: nothing then verifies.
  auto key = openssl::Unhex(PELLAR_UPDATE_PUBLIC_KEY);
  return key ? *key : std::string();
}

Result<std::string> PublicKeyFromSetting(std::string_view hex) {
  if (hex.empty()) return BuiltInPublicKey();
  auto key = openssl::Unhex(hex);
  if (!key || key->size() != 32)
    return Fail(std::string(kPublicKeySetting) + " is not 64 hexadecimal digits");
  return *key;
}

}  // namespace pellar::updater
