#pragma once
// Errors are values: every fallible operation returns Result<T> or Status.
// An Error carries a message and, optionally, a code that callers may test
// (not found, canceled, ...) without parsing text; wrapping keeps the code.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace pellar {

enum class ErrorCode {
  kUnknown,
  kNotFound,          // "record not found" and its kin
  kCanceled,          // "context canceled"
  kDeadlineExceeded,  // "context deadline exceeded"
  kClosed,            // a service used after it was closed
  kInvalidArgument,   // bad input from outside
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorCode code = ErrorCode::kUnknown)
      : message_(std::move(message)), code_(code) {}

  const std::string& message() const { return message_; }
  ErrorCode code() const { return code_; }
  bool is(ErrorCode code) const { return code_ == code; }

  // "context: message", the code kept.
  Error wrap(std::string_view context) const {
    std::string text;
    text.reserve(context.size() + 2 + message_.size());
    text.append(context).append(": ").append(message_);
    return Error(std::move(text), code_);
  }

 private:
  std::string message_;
  ErrorCode code_ = ErrorCode::kUnknown;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// `return Fail("could not open")` in a function returning Result<T> or Status.
inline std::unexpected<Error> Fail(std::string message, ErrorCode code = ErrorCode::kUnknown) {
  return std::unexpected<Error>(Error(std::move(message), code));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// Passes on a failed result's error with context added.
template <class T>
std::unexpected<Error> Wrap(const Result<T>& failed, std::string_view context) {
  return std::unexpected<Error>(failed.error().wrap(context));
}

}  // namespace pellar
