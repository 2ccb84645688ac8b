#pragma once
// The outcome of a gRPC call: the standard status codes, and the error a
// failed call gives its caller with the code exactly as the server sent it.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace pellar::grpc {

enum class StatusCode : int {
  kOk = 0,
  kCancelled = 1,
  kUnknown = 2,
  kInvalidArgument = 3,
  kDeadlineExceeded = 4,
  kNotFound = 5,
  kAlreadyExists = 6,
  kPermissionDenied = 7,
  kResourceExhausted = 8,
  kFailedPrecondition = 9,
  kAborted = 10,
  kOutOfRange = 11,
  kUnimplemented = 12,
  kInternal = 13,
  kUnavailable = 14,
  kDataLoss = 15,
  kUnauthenticated = 16,
};

// "NotFound", "Unauthenticated", ...; "Code(N)" for a number outside the table.
std::string CodeName(StatusCode code);

struct CallError {
  StatusCode code = StatusCode::kUnknown;
  std::string message;

  // "rpc error: code = NotFound desc = ..." with the nearest ErrorCode.
  Error ToError() const;
};

template <class T>
using CallResult = std::expected<T, CallError>;
using CallStatus = std::expected<void, CallError>;

inline std::unexpected<CallError> CallFailed(StatusCode code, std::string message) {
  return std::unexpected<CallError>(CallError{code, std::move(message)});
}

// The status of a reply that carried no "grpc-status", from its HTTP status.
StatusCode CodeFromHttpStatus(int http_status);

// "grpc-message" travels percent-encoded.
std::string EncodeStatusMessage(std::string_view message);
std::string DecodeStatusMessage(std::string_view encoded);

}  // namespace pellar::grpc
