#pragma once
// CRC-32C (Castagnoli), the checksum of the Snappy and S2 stream formats.

#include <cstdint>
#include <string_view>

namespace pellar::compressor {

// CRC-32C of `data`; uses the processor's CRC32 instruction where it has one.
uint32_t Crc32c(std::string_view data);
// The CRC-32C of bytes whose first part had `crc`, given the rest.
uint32_t ExtendCrc32c(uint32_t crc, std::string_view rest);

// The framing formats store the checksum rotated and offset, so that a CRC of
// data that itself holds CRCs stays well distributed.
inline uint32_t MaskCrc32c(uint32_t crc) { return ((crc >> 15) | (crc << 17)) + 0xa282ead8u; }
inline uint32_t MaskedCrc32c(std::string_view data) { return MaskCrc32c(Crc32c(data)); }

}  // namespace pellar::compressor
