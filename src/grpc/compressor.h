#pragma once
// Message compressors of the gRPC runtime, found by the name that travels in
// "grpc-encoding". The table is process-wide; registering a name again
// replaces the earlier entry.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace pellar::grpc {

class Compressor {
 public:
  virtual ~Compressor() = default;
  // Appends the compressed form of one whole message to `out`.
  virtual Status Compress(std::string_view message, std::string& out) const = 0;
  // Appends the message held in `payload` to `out`; fails, without growing
  // `out` past it, when the message would be longer than `limit` bytes.
  virtual Status Decompress(std::string_view payload, std::string& out, size_t limit) const = 0;
  // The size the message in `payload` declares, found without decoding it.
  virtual Result<size_t> DecompressedSize(std::string_view payload) const = 0;
  // The "grpc-encoding" name.
  virtual std::string_view Name() const = 0;
};

void RegisterCompressor(std::shared_ptr<const Compressor> compressor);
// The compressor registered under `name`, or null.
std::shared_ptr<const Compressor> FindCompressor(std::string_view name);

}  // namespace pellar::grpc
