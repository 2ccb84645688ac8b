#pragma once
// The S2 stream format: Snappy's framing format with S2 blocks. A stream is a
// series of chunks (one type byte, a 3-byte little-endian length, the data):
// the stream identifier, then compressed or uncompressed data chunks, each
// with the masked CRC-32C of its decoded bytes.

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace pellar::compressor {

inline constexpr size_t kStreamBlockSize = 1 << 20;  // bytes of input per written chunk

// Writes one S2 stream into a caller-owned string. Write may be called any
// number of times; Close writes what is buffered. The output is valid only
// after Close.
class S2Writer {
 public:
  explicit S2Writer(std::string& out);
  // The most bytes a stream of `size` input bytes takes, so a writer's output can be
  // reserved once.
  static size_t MaxLength(size_t size);
  void Write(std::string_view data);
  void Close();

 private:
  void WriteBlock(std::string_view block);

  std::string& out_;
  std::string pending_;
  bool closed_ = false;
};

// Encodes `data` as a whole S2 stream.
std::string EncodeStream(std::string_view data);

// Decodes a whole S2 or Snappy stream and appends its bytes to `out`. Fails on
// a missing identifier, a bad checksum, a damaged or truncated chunk, a block
// over 4 MiB, or more than `limit` decoded bytes; the failure is found before
// anything is allocated for the offending block, and `out` then keeps only
// what it had.
Status DecodeStream(std::string_view stream, std::string& out, size_t limit);

// The number of bytes a stream declares it decodes to, read from its chunk
// headers alone, so that a reader can refuse a stream before decoding it.
Result<size_t> DecodedStreamLength(std::string_view stream);

}  // namespace pellar::compressor
