#pragma once
// A cache::Reader over bytes in memory, as a download's body.

#include <algorithm>
#include <span>
#include <string>

#include "cache/reader.h"

namespace pellar::testing {

class StringReader : public cache::Reader {
 public:
  explicit StringReader(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<size_t> Read(std::span<char> buf) override {
    size_t n = std::min(buf.size(), bytes_.size() - at_);
    std::copy_n(bytes_.data() + at_, n, buf.data());
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  size_t at_ = 0;
};

}  // namespace pellar::testing
