#pragma once
// One S2 block: a varint of the decoded length, then literals and copies.
// S2 extends Snappy's block format (a Snappy block is a valid S2 block) with
// repeat copies that reuse the previous copy's offset, and allows blocks up
// to 4 MiB.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace pellar::compressor {

inline constexpr size_t kMaxBlockSize = 4 << 20;  // largest decoded block we accept

// The decoded length a block declares, checked against `limit` so a caller
// can refuse a block before allocating for it.
Result<size_t> DecodedBlockLength(std::string_view block, size_t limit = kMaxBlockSize);

// Decodes `block` and appends it to `out`. Fails on any damage (a copy before
// the start, a length that disagrees with the header, bytes left over) and on
// a declared length over `limit`; `out` then keeps only what it had. A given `crc` receives
// the CRC-32C of the decoded bytes, taken as they are written.
Status DecodeBlock(std::string_view block, std::string& out, size_t limit = kMaxBlockSize,
                   uint32_t* crc = nullptr);

// Appends an encoding of `input` (at most kMaxBlockSize bytes) to `out`.
void EncodeBlock(std::string_view input, std::string& out);

}  // namespace pellar::compressor
