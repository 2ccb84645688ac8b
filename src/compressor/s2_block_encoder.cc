// Blocks are encoded by libsnappy: its blocks use only the forms that S2
// shares with Snappy, so every S2 reader accepts them.
#include <snappy.h>

#include "compressor/s2_block.h"

namespace pellar::compressor {

void EncodeBlock(std::string_view input, std::string& out) {
  const size_t base = out.size();
  out.resize(base + snappy::MaxCompressedLength(input.size()));
  size_t written = 0;
  snappy::RawCompress(input.data(), input.size(), out.data() + base, &written);
  out.resize(base + written);
}

}  // namespace pellar::compressor
