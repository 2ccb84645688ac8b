// Feeds arbitrary bytes to the S2 stream and block readers: they must fail
// cleanly or decode, never read or write out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "compressor/s2_block.h"
#include "compressor/s2_stream.h"
#include "fuzz/fuzz_target.h"

PELLAR_FUZZ_TARGET(S2)(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string out;
  (void)pellar::compressor::DecodeStream(input, out, 20'480'000);
  auto declared = pellar::compressor::DecodedStreamLength(input);
  out.clear();
  (void)pellar::compressor::DecodeBlock(input, out, 1 << 20);
  (void)declared;
  return 0;
}
