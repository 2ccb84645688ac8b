#pragma once
// The "s2" message compressor of the cloud connection: each message is one
// whole S2 stream. It holds no state, so one value serves every call at once.

#include "grpc/compressor.h"

namespace pellar::compressor {

class S2 final : public grpc::Compressor {
 public:
  Status Compress(std::string_view message, std::string& out) const override;
  Status Decompress(std::string_view payload, std::string& out, size_t limit) const override;
  Result<size_t> DecompressedSize(std::string_view payload) const override;
  std::string_view Name() const override { return "s2"; }
};

// Registers S2 with the gRPC runtime; calling it again changes nothing.
void RegisterS2();

}  // namespace pellar::compressor
