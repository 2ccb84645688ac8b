#pragma once
// The audio engine's error codes as values with the engine's own messages.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace pellar::bass {

class BassError {
 public:
  BassError(int code, std::string_view message) : code_(code), message_(message) {}

  int Code() const { return code_; }
  const std::string& Message() const { return message_; }
  bool Is(int code) const { return code_ == code; }
  // The same failure as a plain error value, for callers that only pass it on.
  pellar::Error ToError() const { return pellar::Error(message_); }
  pellar::Error wrap(std::string_view context) const { return ToError().wrap(context); }

 private:
  int code_;
  std::string message_;
};

template <class T>
using Result = std::expected<T, BassError>;
using Status = std::expected<void, BassError>;

// The message of a code of the error table; empty for 0 and for codes the table lacks.
std::string_view MessageOf(int code);

// The error of the last engine call on this thread; none for success and for a code that the
// table lacks. Read it once, right after the call.
std::optional<BassError> LastError();
Status LastStatus();

}  // namespace pellar::bass
