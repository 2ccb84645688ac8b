#include "splitter/one_pass.h"

#include <gtest/gtest.h>

#include <random>

#include "lib/openssl/sha1.h"
#include "media_fixtures/media_fixtures.h"

namespace pellar::splitter {
namespace {

using pellar::openssl::Sha1;

std::string RandomBytes(std::size_t n) {
  std::mt19937 gen(11);
  std::string bytes(n, '\0');
  for (auto& c : bytes) c = static_cast<char>(gen());
  return bytes;
}

struct Case {
  const char* name;
  std::int64_t size;
  std::vector<Range> part;
  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

// Sizes and ranges around the readers' 256 KiB pieces.
class OnePassTest : public ::testing::TestWithParam<Case> {};

TEST_P(OnePassTest, BothDigestsAreThoseOfTheBytes) {
  const Case& c = GetParam();
  testing::TempDir dir;
  const std::string bytes = RandomBytes(c.size);
  testing::WriteFile(dir / "file", bytes);
  std::string part;
  for (const Range& range : c.part) {
    if (range.start >= c.size) continue;  // past the end: no bytes
    part += bytes.substr(range.start, range.end == kToTheEnd ? std::string::npos : range.Size());
  }

  auto source = Source::Open(dir / "file");
  ASSERT_TRUE(source);
  auto digests = HashWholeAndPart(**source, c.part);
  ASSERT_TRUE(digests) << digests.error().message();
  EXPECT_EQ(digests->whole, Sha1::Of(bytes));
  EXPECT_EQ(digests->part, Sha1::Of(part));
}

constexpr std::int64_t kPiece = 256 * 1024;

INSTANTIATE_TEST_SUITE_P(
    Layouts, OnePassTest,
    ::testing::Values(Case{"Empty", 0, {}}, Case{"EmptyToTheEnd", 0, {{0, kToTheEnd}}},
                      Case{"TinyHeadAndTail", 100, {{0, 6}, {40, 90}}},
                      Case{"ExactlyOnePiece", kPiece, {{0, 4}, {10, kToTheEnd}}},
                      Case{"RangesAcrossPieces",
                           9 * kPiece + 17,
                           {{0, 6},
                            {kPiece - 3, kPiece + 5},
                            {2 * kPiece, 7 * kPiece + 1},
                            {8 * kPiece + 1, 9 * kPiece}}},
                      Case{"AudioPastTheEndOfTheFile", 1000, {{0, 4}, {5000, kToTheEnd}}},
                      Case{"NoPart", 5 * kPiece, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OnePassTest, FileEndingInsideARangeFails) {
  testing::TempDir dir;
  testing::WriteFile(dir / "file", RandomBytes(3 * kPiece));
  auto source = Source::Open(dir / "file");
  ASSERT_TRUE(source);
  const Range part[] = {{0, 6}, {100, 3 * kPiece + 1}};
  auto digests = HashWholeAndPart(**source, part);
  ASSERT_FALSE(digests);
  EXPECT_EQ(digests.error().message(), "unexpected end of file");
}

}  // namespace
}  // namespace pellar::splitter
