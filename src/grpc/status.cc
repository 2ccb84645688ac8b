/*
 * Converts gRPC call outcomes to text and back. It covers code names, the library Error a failed
 * call becomes, a status derived from an HTTP reply, and the percent-encoding of status messages.
 */
#include "grpc/status.h"

#include <array>

namespace pellar::grpc {

std::string CodeName(StatusCode code) {
  static constexpr std::array<std::string_view, 17> kNames = {
      "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated"};
  const int n = static_cast<int>(code);
  // The table's order follows the enum's numbers; static_cast<StatusCode>(20) falls outside it and
  // gives "Code(20)".
  if (n >= 0 && n < static_cast<int>(kNames.size())) return std::string(kNames[n]);
  return "Code(" + std::to_string(n) + ")";
}

Error CallError::ToError() const {
  // Only the four codes below have an ErrorCode of their own; every other code, kOk included, maps
  // to kUnknown.
  ErrorCode nearest = ErrorCode::kUnknown;
  switch (code) {
    case StatusCode::kCancelled:
      nearest = ErrorCode::kCanceled;
      break;
    case StatusCode::kDeadlineExceeded:
      nearest = ErrorCode::kDeadlineExceeded;
      break;
    case StatusCode::kNotFound:
      nearest = ErrorCode::kNotFound;
      break;
    case StatusCode::kInvalidArgument:
      nearest = ErrorCode::kInvalidArgument;
      break;
    default:
      break;
  }
  return Error("rpc error: code = " + CodeName(code) + " desc = " + message, nearest);
}

StatusCode CodeFromHttpStatus(int http_status) {
  // 429, 502, 503 and 504 count as kUnavailable; any status not listed, 200 included, gives
  // kUnknown.
  switch (http_status) {
    case 400:
      return StatusCode::kInternal;
    case 401:
      return StatusCode::kUnauthenticated;
    case 403:
      return StatusCode::kPermissionDenied;
    case 404:
      return StatusCode::kUnimplemented;
    case 429:
    case 502:
    case 503:
    case 504:
      return StatusCode::kUnavailable;
    default:
      return StatusCode::kUnknown;
  }
}

std::string EncodeStatusMessage(std::string_view message) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : message) {
    // Printable ASCII stays as it is; other bytes and '%' become %XX in upper-case hex, so UTF-8
    // "é" (C3 A9) becomes "%C3%A9" and "%" becomes "%25".
    if (c >= 0x20 && c <= 0x7e && c != '%') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string DecodeStatusMessage(std::string_view encoded) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < encoded.size(); ++i) {
    // Hex digits of either case decode; "%zz", or a '%' without two characters after it, is copied
    // unchanged.
    if (encoded[i] == '%' && i + 2 < encoded.size()) {
      int hi = hex(encoded[i + 1]), lo = hex(encoded[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(encoded[i]);  // a stray '%' is kept as it is
  }
  return out;
}

}  // namespace pellar::grpc
