#pragma once
// Both digests an upload needs from the file: the whole file's and that of a part of it (the
// audio part). Each digest runs on a thread of its own that reads the bytes it hashes, so that
// hashing both takes about as long as hashing one; the disk is read once, the second reader
// finding the pages the first brought into the page cache.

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

// `part` holds ranges in file order that do not overlap; only the last may end at kToTheEnd.
// Fails with "unexpected end of file" when the file ends inside a range that has an end of its
// own, and with "the file changed while it was read" when the two readers found it of
// different sizes.
Result<Digests> HashWholeAndPart(Source& source, std::span<const Range> part);

}  // namespace pellar::splitter
