/*
 * Decodes gRPC framing incrementally. Feed takes the stream in chunks of any size and keeps a
 * partial header or payload in its members between calls. Each completed message is queued in
 * messages_. AppendMessage writes the same 5-byte prefix for sending, and SetMessageLength patches
 * its length once the payload's size is known.
 */
#include "grpc/message_reader.h"

#include <algorithm>
#include <cstring>

namespace pellar::grpc {

CallStatus MessageReader::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!in_payload_) {
      size_t take = std::min(bytes.size(), sizeof header_ - header_size_);
      std::memcpy(header_ + header_size_, bytes.data(), take);
      header_size_ += take;
      bytes.remove_prefix(take);
      // Fewer than 5 header bytes have arrived so far: they stay in header_ until a later Feed
      // completes them.
      if (header_size_ < sizeof header_) break;
      header_size_ = 0;
      if (header_[0] > 1)
        return CallFailed(StatusCode::kInternal,
                          "grpc: invalid message flag " + std::to_string(header_[0]));
      // Big-endian: header bytes 00 00 01 2C give a length of 300.
      const size_t length = uint32_t{header_[1]} << 24 | uint32_t{header_[2]} << 16 |
                            uint32_t{header_[3]} << 8 | uint32_t{header_[4]};
      if (length > limit_)
        return CallFailed(StatusCode::kResourceExhausted,
                          "grpc: received message larger than max (" + std::to_string(length) +
                              " vs. " + std::to_string(limit_) + ")");
      current_.compressed = header_[0] == 1;
      current_.payload.clear();
      current_.payload.reserve(length);
      remaining_ = length;
      in_payload_ = true;
    }
    // A zero length reaches here with remaining_ at 0, so the message is queued at once with an
    // empty payload.
    size_t take = std::min(bytes.size(), remaining_);
    current_.payload.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    remaining_ -= take;
    if (remaining_ == 0) {
      messages_.push_back(std::move(current_));
      current_ = RawMessage{};
      in_payload_ = false;
    }
  }
  return {};
}

void AppendMessage(std::string& out, std::string_view payload, bool compressed) {
  const auto n = static_cast<uint32_t>(payload.size());
  const char prefix[5] = {static_cast<char>(compressed ? 1 : 0), static_cast<char>(n >> 24),
                          static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                          static_cast<char>(n)};
  out.append(prefix, sizeof prefix);
  out.append(payload);
}

// `at` is the offset of the prefix's flag byte; only the four length bytes after it change.
void SetMessageLength(std::string& out, size_t at, size_t length) {
  const auto n = static_cast<uint32_t>(length);
  out[at + 1] = static_cast<char>(n >> 24);
  out[at + 2] = static_cast<char>(n >> 16);
  out[at + 3] = static_cast<char>(n >> 8);
  out[at + 4] = static_cast<char>(n);
}

}  // namespace pellar::grpc
