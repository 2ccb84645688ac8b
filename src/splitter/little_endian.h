/*
 * Writes 32-bit values least significant byte first, so 0x01020304 becomes the bytes 04 03 02 01.
 */
#pragma once

#include <cstdint>
#include <string>

namespace pellar::splitter {

inline void PutLe32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void AppendLe32(std::string& out, std::uint32_t value) {
  std::uint8_t bytes[4];
  PutLe32(bytes, value);
  out.append(reinterpret_cast<const char*>(bytes), 4);
}

}  // namespace pellar::splitter
