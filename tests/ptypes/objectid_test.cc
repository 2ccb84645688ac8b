/*
 * Exercises ObjectId, which holds identifier bytes of any length, and the fixed twelve-byte Oid.
 * The tests cover hex text in both directions, JSON quoting, cutting or zero-padding to twelve
 * bytes, byte-wise ordering, and the layout NewOid produces. OfBytes sets the bytes directly,
 * while OfHex goes through UnmarshalJSON, so the tests can build identifiers either way. The last
 * test checks that identifiers made on several threads at once do not repeat.
 */
#include "ptypes/objectid/objectid.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "lib/utils/clock.h"
#include "ptypes/hex.h"

namespace pellar::objectid {
namespace {

ObjectId OfBytes(std::string bytes) {
  ObjectId id;
  id.set_id(std::move(bytes));
  return id;
}

// The EXPECT_TRUE here reports a bad hex literal in the calling test instead of handing back an
// error.
ObjectId OfHex(std::string_view hex) {
  ObjectId id;
  EXPECT_TRUE(UnmarshalJSON(id, hex));
  return id;
}

TEST(ObjectIdTest, HexIsLowerCaseAndEmptyForNoBytes) {
  EXPECT_EQ(Hex(OfBytes(std::string("\x00\x01\xab\xff\x10\x20\x30\x40\x50\x60\x70\x80", 12))),
            "0001abff1020304050607080");
  // An identifier with no bytes yields empty hex and marshals as an empty JSON string.
  EXPECT_EQ(Hex(ObjectId()), "");
  EXPECT_EQ(MarshalJSON(ObjectId()), "\"\"");
  EXPECT_EQ(MarshalJSON(ObjectId::default_instance()), "\"\"");
}

TEST(ObjectIdTest, UnmarshalJSONCases) {
  struct Case {
    std::string token;
    bool ok;
    std::string hex;  // afterwards; the identifier starts as "aa"
  };
  // Upper-case digits come out lower case. An odd digit count or a non-hex character fails and
  // leaves the earlier bytes untouched. Lengths other than twelve bytes are accepted, as the
  // thirteen-byte case shows.
  const Case cases[] = {
      {"\"0001ABFF1020304050607080\"", true, "0001abff1020304050607080"},
      {"\"\"", true, ""},
      {"\"\"\"abcd\"\"", true, "abcd"},  // every quote at both ends goes
      {"\"0001abff10203040506070801f\"", true, "0001abff10203040506070801f"},
      {"\"abc\"", false, "aa"},
      {"\"zz\"", false, "aa"},
  };
  for (const Case& c : cases) {
    // Each case starts from one known byte, so a failed unmarshal can be told apart from one that
    // clears the identifier.
    ObjectId id = OfBytes("\xaa");
    EXPECT_EQ(UnmarshalJSON(id, c.token).has_value(), c.ok) << c.token;
    EXPECT_EQ(Hex(id), c.hex) << c.token;
  }
  ObjectId empty = OfHex("\"\"");
  EXPECT_EQ(empty.id().size(), 0u);
}

// Copy, OID and Unmarshal all produce exactly twelve bytes. A thirteen-byte identifier loses its
// last byte, a two-byte one gets ten zero bytes appended, and an empty one becomes twelve zeros.
// Marshal returns the stored bytes without padding.
TEST(ObjectIdTest, CopyAndOidKeepTwelveBytes) {
  ObjectId long_id = OfHex("\"0102030405060708090a0b0c0d\"");
  EXPECT_EQ(Hex(long_id).size(), 26u);
  EXPECT_EQ(Hex(Copy(long_id)), "0102030405060708090a0b0c");
  EXPECT_EQ(OidHex(OID(long_id)), "0102030405060708090a0b0c");
  EXPECT_EQ(Hex(Copy(OfHex("\"0102\""))), "010200000000000000000000");
  EXPECT_EQ(Hex(Copy(ObjectId())), "000000000000000000000000");
  EXPECT_EQ(OID(ObjectId()), Oid{});
  EXPECT_EQ(Hex(Unmarshal("")), "000000000000000000000000");
  EXPECT_EQ(Hex(Unmarshal("\x01\x02")), "010200000000000000000000");
  EXPECT_EQ(Marshal(OfHex("\"0102\"")), "\x01\x02");
}

TEST(ObjectIdTest, EqualAndCompareFollowTheBytes) {
  EXPECT_TRUE(Equal(ObjectId(), OfBytes("")));
  // Identifiers of different lengths are unequal even when one is the other with zero bytes added.
  // In Compare, the shorter prefix sorts first.
  EXPECT_FALSE(Equal(OfHex("\"01\""), OfHex("\"0100\"")));
  EXPECT_EQ(Compare(OfHex("\"01\""), OfHex("\"0100\"")), -1);
  EXPECT_EQ(Compare(OfHex("\"ff\""), OfHex("\"0a\"")), 1);
  EXPECT_EQ(Compare(OfHex("\"0a\""), OfHex("\"0a\"")), 0);
  // Twelve-byte identifiers order as their texts.
  std::vector<std::string> texts = {"00000000000000000000000a", "7f0000000000000000000000",
                                    "800000000000000000000000", "ff0000000000000000000001",
                                    "ff0000000000000000000000"};
  for (const auto& a : texts) {
    for (const auto& b : texts) {
      // by_text is the sign of the string comparison, -1, 0 or 1, which is Compare's range. With
      // lower-case hex, text order matches byte order, so "80…" sorting after "7f…" shows that
      // bytes compare as unsigned.
      int by_text = (a > b) - (a < b);
      EXPECT_EQ(Compare(OfHex(a), OfHex(b)), by_text) << a << " " << b;
    }
  }
}

TEST(ObjectIdTest, FromHexWantsTwentyFourDigits) {
  // The 23-character text with a 'g' gets the same length message as the wrong lengths, so length
  // is checked first. Only a text of the right length with a bad digit gets a message quoting the
  // character.
  for (std::string text : {std::string(23, 'a'), std::string(25, 'a'), std::string(23, 'g')}) {
    auto id = ptypes::ObjectIDFromHex(text);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message(), "the provided hex string is not a valid ObjectID");
  }
  auto bad = ptypes::ObjectIDFromHex("0001abff102030405060708g");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("'g'"), std::string::npos) << bad.error().message();
  auto good = ptypes::ObjectIDFromHex("0001ABFF1020304050607080");
  ASSERT_TRUE(good);
  EXPECT_EQ(Hex(*good), "0001abff1020304050607080");
}

TEST(ObjectIdTest, NewIdentifiersCarryTimeRandomAndCounter) {
  // Retry when the second changes between the two.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Oid a = NewOid();
    Oid b = NewOid();
    // Bytes 0 to 3 hold big-endian seconds. If the two calls straddle a second boundary, the rest
    // cannot be compared, so the attempt is retried.
    if (!std::equal(a.begin(), a.begin() + 4, b.begin())) continue;
    // Bytes 4 to 8 match between two successive calls. Bytes 9 to 11 are a 24-bit big-endian
    // counter that rises by one per call, so a counter of 0xffffff in a is followed by (0xffffff +
    // 1) % 0x1000000 = 0 in b.
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 9, b.begin()));
    auto counter = [](const Oid& o) { return (o[9] << 16) | (o[10] << 8) | o[11]; };
    EXPECT_EQ((counter(a) + 1) % (1 << 24), counter(b));
    auto seconds = (std::uint32_t{a[0]} << 24) | (a[1] << 16) | (a[2] << 8) | a[3];
    // The embedded seconds must lie within two seconds of the wall clock.
    EXPECT_NEAR(static_cast<double>(seconds), utils::MillisecondsNow() / 1000.0, 2.0);
    return;
  }
  FAIL() << "the clock's second changed three times";
}

TEST(ObjectIdTest, ConcurrentNewIdentifiersAreDistinct) {
  // Four threads each make 2000 identifiers, and the set must hold all 8000 as distinct values.
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::vector<Oid>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread appends only to its own vector, so made needs no lock.
      for (int i = 0; i < kEach; ++i) made[t].push_back(NewOid());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<Oid> all;
  for (auto& list : made) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), size_t{kThreads * kEach});
}

}  // namespace
}  // namespace pellar::objectid
