#pragma once
// Errors are values: every fallible operation returns Result<T> or Status.
// An Error carries a message and, optionally, a code that callers may test
// (not found, canceled, ...) without parsing text; wrapping keeps the code.

#include <cerrno>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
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

// A failed system call's error: "context: <the system's text>" (the text alone without a
// context); a missing file or folder (ENOENT) gives kNotFound.
//   if (::fsync(fd) != 0) return Fail(SystemError("could not flush " + path, errno));
inline Error SystemError(std::string_view context, const std::error_code& ec) {
  Error error(ec.message(), ec == std::errc::no_such_file_or_directory ? ErrorCode::kNotFound
                                                                       : ErrorCode::kUnknown);
  return context.empty() ? error : error.wrap(context);
}
inline Error SystemError(std::string_view context, int errno_value) {
  return SystemError(context, std::error_code(errno_value, std::generic_category()));
}

}  // namespace pellar
