/*
 * Tests the status helpers: percent-encoding of status messages, code names, the mapping from HTTP
 * status, and CallError's conversion to the library's Error.
 */
#include "grpc/status.h"

#include <gtest/gtest.h>

namespace pellar::grpc {
namespace {

TEST(StatusTest, MessagesSurvivePercentEncoding) {
  for (std::string text : {"", "plain text", "100% sure", "caf\xc3\xa9\r\n", "%zz%4"}) {
    std::string encoded = EncodeStatusMessage(text);
    // Every encoded byte is printable ASCII, which a header value requires.
    for (unsigned char c : encoded) EXPECT_TRUE(c >= 0x20 && c <= 0x7e);
    EXPECT_EQ(DecodeStatusMessage(encoded), text);
  }
  // Malformed escapes decode as the literal text.
  EXPECT_EQ(DecodeStatusMessage("bad %zz and %4"), "bad %zz and %4");
}

TEST(StatusTest, NamesAndHttpMapping) {
  EXPECT_EQ(CodeName(StatusCode::kUnauthenticated), "Unauthenticated");
  EXPECT_EQ(CodeName(static_cast<StatusCode>(99)), "Code(99)");
  EXPECT_EQ(CodeFromHttpStatus(401), StatusCode::kUnauthenticated);
  EXPECT_EQ(CodeFromHttpStatus(503), StatusCode::kUnavailable);
  EXPECT_EQ(CodeFromHttpStatus(500), StatusCode::kUnknown);
  auto error = CallError{StatusCode::kNotFound, "gone"}.ToError();
  EXPECT_EQ(error.message(), "rpc error: code = NotFound desc = gone");
  EXPECT_TRUE(error.is(ErrorCode::kNotFound));
}

}  // namespace
}  // namespace pellar::grpc
