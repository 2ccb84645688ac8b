#pragma once
// Both digests an upload needs from one read of the file: the whole file's and that of a part
// of it (the audio part). The caller's thread reads; each digest runs on a thread of its own,
// so that hashing both takes about as long as hashing one.

#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include "lib/errors/error.h"
#include "splitter/source.h"
#include "splitter/splitter.h"

namespace pellar::splitter {

// A range end meaning "to the end of the file, wherever it is when read".
inline constexpr std::int64_t kToTheEnd = std::numeric_limits<std::int64_t>::max();

struct Digests {
  std::string whole;  // 20-byte SHA-1 of the file from its start to its end
  std::string part;   // of the bytes of `part`'s ranges, in order
};

// Reads the file once. `part` holds ranges in file order that do not overlap; only the last
// may end at kToTheEnd. Fails with "unexpected end of file" when the file ends inside a range
// that has an end of its own.
Result<Digests> HashWholeAndPart(Source& source, std::span<const Range> part);

}  // namespace pellar::splitter
