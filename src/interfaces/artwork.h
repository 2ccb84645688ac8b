#pragma once
// The artwork service as the library's edit commands see it: an image goes up, its hash
// comes back and is stored in the record's artworkHash.

#include <istream>
#include <string>

#include "lib/errors/error.h"

namespace pellar::interfaces {

class ArtworkUploader {
 public:
  virtual ~ArtworkUploader() = default;
  // Sends the image's bytes; the artwork's hash, or the service's or transport's error.
  virtual Result<std::string> Upload(std::istream& image) = 0;
};

// Uploads nothing: for processes and tests without the artwork service.
class NullArtworkUploader final : public ArtworkUploader {
 public:
  Result<std::string> Upload(std::istream&) override {
    return Fail("the artwork service is not available");
  }
};

}  // namespace pellar::interfaces
