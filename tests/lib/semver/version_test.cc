/*
 * Tests for Version, which reads the first run of dotted numbers in a text, packs them into one
 * 32-bit value as major × 1,000,000 + minor × 1,000 + patch, and compares, prints and serialises
 * through that packed value. The helper V starts from a default Version, so any part the text does
 * not give reads as zero.
 */
#include "lib/semver/version.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pellar::semver {
namespace {

Version V(std::string_view text) {
  Version v;
  v.Parse(text);
  return v;
}

// An empty part reads as zero ("1..2" gives 1.0.2), a leading zero is dropped ("034" gives 34),
// text around the first version is skipped, and a fourth part is ignored.
TEST(VersionTest, ParsesTheFirstVersionInAText) {
  struct Case {
    std::string text;
    int major, minor, patch;
  } cases[] = {
      {"0.9.31", 0, 9, 31},
      {"1.2", 1, 2, 0},
      {"7", 7, 0, 0},
      {"no digits", 0, 0, 0},
      {"", 0, 0, 0},
      {"v2.0.1-beta", 2, 0, 1},
      {"release 3.4.5 and 6.7.8", 3, 4, 5},
      {"1..2", 1, 0, 2},
      {"1.", 1, 0, 0},
      {"12.034.5.6", 12, 34, 5},
      {"999.999.999", 999, 999, 999},
      // A part of more than three digits does not fit: read as nothing.
      {"1.2345", 0, 0, 0},
      {"1.2.99999999999999999999", 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Each case parses into a fresh Version, so one case's parts cannot leak into the next.
    Version v = V(c.text);
    EXPECT_EQ(v.major, c.major) << c.text;
    EXPECT_EQ(v.minor, c.minor) << c.text;
    EXPECT_EQ(v.patch, c.patch) << c.text;
  }
}

TEST(VersionTest, PacksAndWritesText) {
  Version v = V("0.9.31");
  // 0.9.31 packs as 0 × 1,000,000 + 9 × 1,000 + 31 = 9031.
  EXPECT_EQ(v.ToUint32(), 9031u);
  EXPECT_EQ(v.String(), "0.9.31");
  Version back;
  // Unpacking divides by 1,000,000 and 1,000, so the major part may pass three digits: 4294967295
  // splits into 4294, 967 and 295.
  back.ParseUint32(4294967295u);
  EXPECT_EQ(back.String(), "4294.967.295");
  EXPECT_EQ(back.ToUint32(), 4294967295u);
}

TEST(VersionTest, ComparesByThePackedValue) {
  struct Case {
    std::string a, b;
    int want;
  } cases[] = {
      {"1.0.0", "0.999.999", 1}, {"0.10.0", "0.9.50", 1}, {"1.2.3", "1.2.3", 0},
      {"1.2", "1.2.0", 0},       {"0.0.1", "0.1.0", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(V(c.a).Compare(V(c.b)), c.want) << c.a << " " << c.b;
    // GreaterThan, LessThan and Equal must agree with the sign that Compare returns for the same
    // pair.
    EXPECT_EQ(V(c.a).GreaterThan(V(c.b)), c.want == 1);
    EXPECT_EQ(V(c.a).LessThan(V(c.b)), c.want == -1);
    EXPECT_EQ(V(c.a).Equal(V(c.b)), c.want == 0);
  }
  // Negative parts wrap in 32 bits and compare as unsigned: -1.0.0 is the largest.
  EXPECT_EQ((Version{-1, 0, 0}).Compare(V("999.0.0")), 1);
  // 32767 × 1,000,000 + 999,999 does not fit in 32 bits, and both sides wrap the same way in
  // unsigned arithmetic.
  EXPECT_EQ((Version{32767, 999, 999}).ToUint32(), 32767u * 1000000u + 999999u);
}

TEST(VersionTest, CompareWithAnythingButAVersionGivesOne) {
  Version v = V("1.2.3");
  // Compare also takes a std::any and compares only when it holds a Version by value; a string, a
  // pointer or an empty any each give 1.
  EXPECT_EQ(v.Compare(std::any(V("1.2.3"))), 0);
  EXPECT_EQ(v.Compare(std::any(V("2.0.0"))), -1);
  EXPECT_EQ(v.Compare(std::any(std::string("1.2.3"))), 1);
  EXPECT_EQ(v.Compare(std::any(&v)), 1);  // a pointer is not a Version
  EXPECT_EQ(v.Compare(std::any()), 1);
}

TEST(VersionTest, JsonFormIsAString) {
  EXPECT_EQ(V("1.2.3").MarshalJSON(), "\"1.2.3\"");
  Version v;
  v.UnmarshalJSON("\"1.2.3\"");
  EXPECT_EQ(v.String(), "1.2.3");
  // A JSON string that holds no version leaves all three parts at zero and does not keep the
  // earlier 1.2.3.
  v.UnmarshalJSON("\"beta\"");
  EXPECT_EQ(v.String(), "0.0.0");

  // The nlohmann conversions also accept a bare number (7 reads as 7.0.0) and null (reads as
  // 0.0.0).
  nlohmann::json j = V("0.9.31");
  EXPECT_EQ(j.dump(), "\"0.9.31\"");
  struct Case {
    std::string json, want;
  } cases[] = {{"\"2.0.1\"", "2.0.1"}, {"\"x\"", "0.0.0"}, {"7", "7.0.0"}, {"null", "0.0.0"}};
  for (const auto& c : cases)
    EXPECT_EQ(nlohmann::json::parse(c.json).get<Version>().String(), c.want) << c.json;
}

TEST(VersionTest, BinaryFormIsFourBytesLeastSignificantFirst) {
  // 9031 is 0x2347, written low byte first.
  EXPECT_EQ(V("0.9.31").MarshalBinary(), (std::array<uint8_t, 4>{0x47, 0x23, 0x00, 0x00}));
  Version v;
  const uint8_t bytes[] = {0x47, 0x23, 0x00, 0x00, 0xff};
  // Only the first four bytes are read, so the trailing 0xff is ignored.
  v.UnmarshalBinary(bytes);
  EXPECT_EQ(v.String(), "0.9.31");
  // Three bytes are too few and reset the value to 0.0.0 rather than keeping 0.9.31.
  v.UnmarshalBinary(std::span(bytes, 3));
  EXPECT_EQ(v.String(), "0.0.0");
}

}  // namespace
}  // namespace pellar::semver
