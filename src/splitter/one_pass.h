#pragma once
// Both digests an upload needs from the file: the whole file's and that of a part of it (the
// audio part), so that hashing both takes about as long as hashing one. With the processor's
// SHA instructions one thread reads the file once and feeds each piece to both digests at once
// (see sha1_pair.h). Without them each digest runs on a thread of its own that reads the bytes
// it hashes; the disk is still read once, the second reader finding the pages the first
// brought into the page cache.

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

enum class Hashing {
  kPaired,   // one reader, both digests side by side on its thread (Sha1Pair::Supported())
  kThreads,  // a thread for each digest, each reading its own bytes
};

// kPaired where the processor allows it, else kThreads.
Hashing FastestHashing();

// `part` holds ranges in file order that do not overlap; only the last may end at kToTheEnd.
// Fails with "unexpected end of file" when the file ends inside a range that has an end of its
// own, and, with kThreads, with "the file changed while it was read" when the two readers found
// it of different sizes.
Result<Digests> HashWholeAndPart(Source& source, std::span<const Range> part,
                                 Hashing how = FastestHashing());

}  // namespace pellar::splitter
