// Feeds arbitrary bytes, in pieces, to the gRPC message reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_target.h"
#include "grpc/message_reader.h"

PELLAR_FUZZ_TARGET(MessageReader)(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 16;  // the first byte picks how the rest is split
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  pellar::grpc::MessageReader reader(4096);
  for (size_t at = 0; at < input.size(); at += piece)
    if (!reader.Feed(input.substr(at, piece))) break;
  return 0;
}
