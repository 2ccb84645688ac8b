/*
 * Tests HashWholeAndPart, which reads a Source and returns the SHA-1 of the whole file and of the
 * bytes the part's ranges select, concatenated in order. Each layout runs with both Hashing modes.
 * The digests must equal Sha1::Of over the same bytes cut out in memory. Paired mode is skipped
 * where Sha1Pair reports no support.
 */
#include "splitter/one_pass.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "lib/openssl/sha1.h"
#include "media_fixtures/media_fixtures.h"
#include "splitter/sha1_pair.h"

namespace pellar::splitter {
namespace {

using pellar::openssl::Sha1;

// Seed 11 is fixed, so every call with a given size returns the same bytes.
std::string RandomBytes(std::size_t n) {
  std::mt19937 gen(11);
  std::string bytes(n, '\0');
  for (auto& c : bytes) c = static_cast<char>(gen());
  return bytes;
}

// PrintTo makes gtest print a case by its name instead of its fields.
struct Case {
  const char* name;
  std::int64_t size;
  std::vector<Range> part;
  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

// Skips a test of paired hashing on a processor without the SHA instructions.
#define SKIP_UNLESS_AVAILABLE(how)                         \
  if ((how) == Hashing::kPaired && !Sha1Pair::Supported()) \
  GTEST_SKIP() << "this processor has no SHA instructions"

std::string HashingName(Hashing how) { return how == Hashing::kPaired ? "Paired" : "Threads"; }

// Sizes and ranges around the readers' 256 KiB pieces, hashed both ways.
class OnePassTest : public ::testing::TestWithParam<std::tuple<Case, Hashing>> {};

TEST_P(OnePassTest, BothDigestsAreThoseOfTheBytes) {
  const auto& [c, how] = GetParam();
  SKIP_UNLESS_AVAILABLE(how);
  testing::TempDir dir;
  const std::string bytes = RandomBytes(c.size);
  testing::WriteFile(dir / "file", bytes);
  std::string part;
  for (const Range& range : c.part) {
    // A range starting at or past the end adds nothing. kToTheEnd takes the rest, and substr
    // clamps an end beyond the file.
    if (range.start >= c.size) continue;  // past the end: no bytes
    part += bytes.substr(range.start, range.end == kToTheEnd ? std::string::npos : range.Size());
  }

  auto source = Source::Open(dir / "file");
  ASSERT_TRUE(source);
  // The part is passed as given, past-the-end ranges included, and those must be tolerated.
  auto digests = HashWholeAndPart(**source, c.part, how);
  ASSERT_TRUE(digests) << digests.error().message();
  EXPECT_EQ(digests->whole, Sha1::Of(bytes));
  EXPECT_EQ(digests->part, Sha1::Of(part));
}

// One reader piece in bytes: 262,144.
constexpr std::int64_t kPiece = 256 * 1024;

INSTANTIATE_TEST_SUITE_P(
    Layouts, OnePassTest,
    ::testing::Combine(
        ::testing::Values(
            Case{"Empty", 0, {}}, Case{"EmptyToTheEnd", 0, {{0, kToTheEnd}}},
            Case{"TinyHeadAndTail", 100, {{0, 6}, {40, 90}}},
            Case{"ExactlyOnePiece", kPiece, {{0, 4}, {10, kToTheEnd}}},
            Case{"RangesAcrossPieces",
                 9 * kPiece + 17,
                 {{0, 6},
                  {kPiece - 3, kPiece + 5},
                  {2 * kPiece, 7 * kPiece + 1},
                  {8 * kPiece + 1, 9 * kPiece}}},
            Case{"AudioPastTheEndOfTheFile", 1000, {{0, 4}, {5000, kToTheEnd}}},
            Case{"NoPart", 5 * kPiece, {}},
            // A part that begins and ends inside one piece, leaving whole blocks
            // of the file's digest with none of the part's beside them.
            Case{"PartInsideOnePiece", 3 * kPiece, {{0, 6}, {kPiece + 1, kPiece + 200}}},
            // Several ranges ending in the first piece, the last the longest.
            Case{"ManyRangesInOnePiece",
                 2 * kPiece + 100,
                 {{0, 6}, {10, 70}, {100, 101}, {1000, kToTheEnd}}}),
        ::testing::Values(Hashing::kPaired, Hashing::kThreads)),
    [](const auto& info) {
      // Test names join case and mode, for example EmptyPaired or NoPartThreads.
      return std::string(std::get<0>(info.param).name) + HashingName(std::get<1>(info.param));
    });

class OnePassFailureTest : public ::testing::TestWithParam<Hashing> {};

// A range that starts past the end is accepted, but one that starts inside the file and ends after
// it is an error.
TEST_P(OnePassFailureTest, FileEndingInsideARangeFails) {
  SKIP_UNLESS_AVAILABLE(GetParam());
  testing::TempDir dir;
  testing::WriteFile(dir / "file", RandomBytes(3 * kPiece));
  auto source = Source::Open(dir / "file");
  ASSERT_TRUE(source);
  // The second range ends one byte past the 3 * kPiece bytes written, so reading it runs out of
  // file.
  const Range part[] = {{0, 6}, {100, 3 * kPiece + 1}};
  auto digests = HashWholeAndPart(**source, part, GetParam());
  ASSERT_FALSE(digests);
  EXPECT_EQ(digests.error().message(), "unexpected end of file");
}

INSTANTIATE_TEST_SUITE_P(Hashings, OnePassFailureTest,
                         ::testing::Values(Hashing::kPaired, Hashing::kThreads),
                         [](const auto& info) { return HashingName(info.param); });

}  // namespace
}  // namespace pellar::splitter
