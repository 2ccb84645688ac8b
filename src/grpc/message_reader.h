#pragma once
// Reads gRPC's length-prefixed messages out of a stream's DATA bytes: one
// flag byte (1 = compressed), a 4-byte big-endian length, the payload. A
// declared length over the limit fails before anything is buffered for it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "grpc/status.h"

namespace pellar::grpc {

struct RawMessage {
  bool compressed = false;
  std::string payload;
};

class MessageReader {
 public:
  explicit MessageReader(size_t limit) : limit_(limit) {}

  // Takes the next bytes of the stream; complete messages queue up.
  CallStatus Feed(std::string_view bytes);
  // True when the bytes so far end on a message boundary.
  bool AtBoundary() const { return header_size_ == 0 && !in_payload_; }
  std::deque<RawMessage>& messages() { return messages_; }

 private:
  size_t limit_;
  unsigned char header_[5];
  size_t header_size_ = 0;
  bool in_payload_ = false;
  size_t remaining_ = 0;
  RawMessage current_;
  std::deque<RawMessage> messages_;
};

// The 5-byte prefix and `payload`, appended to `out`.
void AppendMessage(std::string& out, std::string_view payload, bool compressed);
// Rewrites the length of the prefix at `at` of `out`: for a payload appended after it.
void SetMessageLength(std::string& out, size_t at, size_t length);

}  // namespace pellar::grpc
