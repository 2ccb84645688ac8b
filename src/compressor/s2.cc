#include "compressor/s2.h"

#include "compressor/s2_stream.h"

namespace pellar::compressor {

Status S2::Compress(std::string_view message, std::string& out) const {
  // One allocation: growing a string of megabytes copies it and touches fresh pages again.
  out.reserve(out.size() + S2Writer::MaxLength(message.size()));
  S2Writer writer(out);
  writer.Write(message);
  writer.Close();
  return {};
}

Status S2::Decompress(std::string_view payload, std::string& out, size_t limit) const {
  return DecodeStream(payload, out, limit);
}

Result<size_t> S2::DecompressedSize(std::string_view payload) const {
  return DecodedStreamLength(payload);
}

void RegisterS2() { grpc::RegisterCompressor(std::make_shared<S2>()); }

}  // namespace pellar::compressor
