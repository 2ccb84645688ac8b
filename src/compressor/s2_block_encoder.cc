// Blocks are encoded by libsnappy: its blocks use only the forms that S2
// shares with Snappy, so every S2 reader accepts them.
#include <snappy.h>

#include "compressor/s2_block.h"

namespace pellar::compressor {

void EncodeBlock(std::string_view input, std::string& out) {
  const size_t base = out.size();
  // Written in place: no zero-filling of room the encoder overwrites or gives back.
  out.resize_and_overwrite(base + snappy::MaxCompressedLength(input.size()),
                           [&](char* data, size_t) {
                             size_t written = 0;
                             snappy::RawCompress(input.data(), input.size(), data + base, &written);
                             return base + written;
                           });
}

}  // namespace pellar::compressor
