// Random bytes and the base64 forms (the vectors of RFC 4648).

#include <gtest/gtest.h>

#include <set>

#include "lib/openssl/base64.h"
#include "lib/openssl/random.h"

namespace pellar::openssl {
namespace {

TEST(RandomTest, Base64Forms) {
  // Each case pairs the input bytes with their padded standard form and their unpadded URL-safe
  // form, which uses '-' and '_' where the standard form has '+' and '/'.
  struct Case {
    const char* bytes;
    const char* standard;
    const char* url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64(c.bytes), c.standard);
    EXPECT_EQ(Base64Url(c.bytes), c.url);
  }
}

TEST(RandomTest, RandomBytesDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto bytes = RandomBytes(32);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 32u);
    seen.insert(*bytes);
  }
  // A set of 100 means no two of the 32-byte draws were equal.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace pellar::openssl
