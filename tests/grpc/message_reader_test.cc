/*
 * Tests MessageReader, which collects gRPC length-prefixed messages from bytes fed in arbitrary
 * pieces and refuses prefixes that are malformed or over the size limit given to its constructor.
 */
#include "grpc/message_reader.h"

#include <gtest/gtest.h>

namespace pellar::grpc {
namespace {

TEST(MessageReaderTest, ReadsMessagesSplitAnywhere) {
  std::string stream;
  // The last argument of AppendMessage sets the compressed flag. The empty message checks a body
  // of zero length.
  AppendMessage(stream, "first", false);
  AppendMessage(stream, "", true);
  AppendMessage(stream, std::string(300, 'z'), true);
  // The stream is 5+5 + 5+0 + 5+300 = 320 bytes. Pieces of 1, 2, 5 and 7 bytes cut the prefixes
  // and bodies at many places, while 1000 feeds it all at once.
  for (size_t piece : {1, 2, 5, 7, 1000}) {
    MessageReader reader(1000);
    for (size_t at = 0; at < stream.size(); at += piece)
      ASSERT_TRUE(reader.Feed(std::string_view(stream).substr(at, piece)));
    EXPECT_TRUE(reader.AtBoundary());
    auto& m = reader.messages();
    ASSERT_EQ(m.size(), 3u) << piece;
    EXPECT_EQ(m[0].payload, "first");
    EXPECT_FALSE(m[0].compressed);
    EXPECT_TRUE(m[1].compressed);
    EXPECT_EQ(m[1].payload, "");
    EXPECT_EQ(m[2].payload.size(), 300u);
  }
}

TEST(MessageReaderTest, RefusesBadPrefixes) {
  struct Case {
    std::string bytes;
    StatusCode code;
  } cases[] = {
      {std::string("\x00\x00\x00\x03\xe9", 5), StatusCode::kResourceExhausted},  // 1001 > 1000
      {std::string("\xff\xff\xff\xff\xff", 5), StatusCode::kInternal},           // bad flag
      {std::string("\x00\xff\xff\xff\xff", 5), StatusCode::kResourceExhausted},
  };
  for (const auto& c : cases) {
    MessageReader reader(1000);
    auto st = reader.Feed(c.bytes);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code, c.code);
  }
  // A declared length equal to the limit is accepted.
  MessageReader exact(1000);
  EXPECT_TRUE(exact.Feed(std::string("\x00\x00\x00\x03\xe8", 5)));
  EXPECT_FALSE(exact.AtBoundary());  // waiting for the 1000 bytes
}

}  // namespace
}  // namespace pellar::grpc
