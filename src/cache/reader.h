#pragma once
// A source of bytes read in order, such as a download's body.

#include <cstddef>
#include <span>

#include "lib/errors/error.h"

namespace pellar::cache {

class Reader {
 public:
  virtual ~Reader() = default;
  // Fills the front of buf and returns the count; 0 at the end.
  virtual Result<size_t> Read(std::span<char> buf) = 0;
};

}  // namespace pellar::cache
