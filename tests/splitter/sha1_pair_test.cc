#include "splitter/sha1_pair.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "lib/openssl/sha1.h"

namespace pellar::splitter {
namespace {

using pellar::openssl::Hex;
using pellar::openssl::Sha1;

std::string SeededBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(n, '\0');
  for (auto& c : bytes) c = static_cast<char>(gen());
  return bytes;
}

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// How the bytes go in: all at once, or in pieces of up to `longest` bytes (0 included), cut
// at random places that differ between the two sides.
struct Feeding {
  const char* name;
  std::size_t longest;  // 0: in one call
};

// Lengths about the 64-byte block and the 56 bytes a final block holds before the length.
constexpr std::size_t kLengths[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 1000, 70'001};

TEST(Sha1PairTest, BothDigestsAreOpenSslsForEveryLengthAndCut) {
  if (!Sha1Pair::Supported()) GTEST_SKIP() << "this processor has no SHA instructions";
  const Feeding feedings[] = {
      {"at once", 0}, {"bytes", 1}, {"short pieces", 70}, {"long pieces", 5000}};
  std::mt19937 cuts(3);
  Sha1Pair pair;  // reused: each Final starts the next pair afresh
  for (const Feeding& feeding : feedings) {
    for (std::size_t first_length : kLengths) {
      for (std::size_t second_length :
           {std::size_t{0}, std::size_t{63}, first_length, std::size_t{70'001}}) {
        if (feeding.longest == 1 && first_length + second_length > 2000) continue;
        SCOPED_TRACE(std::string(feeding.name) + ", " + std::to_string(first_length) + " and " +
                     std::to_string(second_length) + " bytes");
        const std::string first = SeededBytes(first_length, 1);
        const std::string second = SeededBytes(second_length, 2);
        std::string_view a = first, b = second;
        while (!a.empty() || !b.empty()) {
          auto cut = [&](std::string_view& rest) {
            const std::size_t n =
                feeding.longest == 0
                    ? rest.size()
                    : std::min<std::size_t>(rest.size(), cuts() % (feeding.longest + 1));
            std::string_view piece = rest.substr(0, n);
            rest.remove_prefix(n);
            return piece;
          };
          const std::string_view piece_a = cut(a), piece_b = cut(b);
          pair.Update(Bytes(piece_a), Bytes(piece_b));
        }
        const auto digests = pair.Final();
        EXPECT_EQ(Hex(digests[0]), Hex(Sha1::Of(first)));
        EXPECT_EQ(Hex(digests[1]), Hex(Sha1::Of(second)));
      }
    }
  }
}

TEST(Sha1PairTest, KnownDigests) {
  if (!Sha1Pair::Supported()) GTEST_SKIP() << "this processor has no SHA instructions";
  Sha1Pair pair;
  pair.Update(Bytes("abc"), Bytes(""));
  const auto digests = pair.Final();
  EXPECT_EQ(Hex(digests[0]), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Hex(digests[1]), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

}  // namespace
}  // namespace pellar::splitter
