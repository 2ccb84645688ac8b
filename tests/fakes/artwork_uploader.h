#pragma once
// The artwork service as the library's edit commands see it: it keeps every image it is sent
// and answers "hash-of-" and the image's bytes, or fails while told to.

#include <iterator>
#include <string>
#include <vector>

#include "interfaces/artwork.h"

namespace pellar::fakes {

class FakeArtwork : public interfaces::ArtworkUploader {
 public:
  Result<std::string> Upload(std::istream& image) override {
    uploaded.emplace_back(std::istreambuf_iterator<char>(image), std::istreambuf_iterator<char>());
    if (fail) return Fail("artwork service down");
    return "hash-of-" + uploaded.back();
  }

  std::vector<std::string> uploaded;  // in the order sent
  bool fail = false;
};

}  // namespace pellar::fakes
