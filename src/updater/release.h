#pragma once
// The release service's record of one release, read as JSON.

#include <string>
#include <string_view>

#include "lib/errors/error.h"
#include "lib/semver/version.h"

namespace pellar::updater {

struct Release {
  std::string channel;
  std::string app_id;
  std::string app_name;
  semver::Version app_version;
  std::string date;  // RFC 3339
  std::string url;   // the base address of the release's downloads
  std::string notes;
  bool published = false;
  // Hexadecimal Ed25519 signature of the SHA-512 of the release archive.
  std::string signature;
};

// Reads the fields present; a body that is not a JSON object is an error.
Result<Release> ParseRelease(std::string_view body);

}  // namespace pellar::updater
