#include "compressor/s2_block.h"

#include <gtest/gtest.h>
#include <snappy.h>

#include <random>
#include <string>
#include <vector>

#include "compressor/block_builder.h"
#include "compressor/crc32c.h"

namespace pellar::compressor {
namespace {

using testing::BlockBuilder;

std::string Cycle(const std::string& pattern, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += pattern[i % pattern.size()];
  return s;
}

std::string DecodedBlock(const std::string& block) {
  std::string out;
  auto st = DecodeBlock(block, out);
  EXPECT_TRUE(st) << st.error().message();
  return out;
}

TEST(S2BlockTest, ReadsEveryElementForm) {
  const std::string abc = "abcdefghij";
  struct Case {
    const char* name;
    BlockBuilder block;
    std::string expected;
  } cases[] = {
      {"short literal", BlockBuilder().Literal(abc), abc},
      {"literal, 1-byte length", BlockBuilder().Literal(std::string(200, 'x'), 60),
       std::string(200, 'x')},
      {"literal, 2-byte length", BlockBuilder().Literal(std::string(60'000, 'y'), 61),
       std::string(60'000, 'y')},
      {"literal, 3-byte length", BlockBuilder().Literal(abc, 62), abc},
      {"literal, 4-byte length", BlockBuilder().Literal(abc, 63), abc},
      {"copy1", BlockBuilder().Literal(abc).Copy1(6, 10), abc + "abcdef"},
      {"copy1, long offset", BlockBuilder().Literal(std::string(2000, 'z') + "wxyz").Copy1(4, 2004),
       std::string(2000, 'z') + "wxyz" + "zzzz"},
      {"copy2 overlapping", BlockBuilder().Literal("ab").Copy2(7, 2), "ababababa"},
      {"copy4", BlockBuilder().Literal(abc).Copy4(64, 10), abc + Cycle(abc, 64)},
      {"repeat, short", BlockBuilder().Literal(abc).Copy1(4, 10).Repeat(8),
       abc + "abcd" + "efghij" + "ab"},
      {"repeat, 1 extra byte", BlockBuilder().Literal("ab").Copy2(2, 2).Repeat(263),
       "abab" + Cycle("ab", 263)},
      {"repeat, 2 extra bytes", BlockBuilder().Literal("x").Copy2(1, 1).Repeat(300),
       std::string(302, 'x')},
      {"repeat, 3 extra bytes", BlockBuilder().Literal("x").Copy2(1, 1).Repeat(70'000),
       std::string(70'002, 'x')},
      {"repeat keeps the last offset",
       BlockBuilder().Literal("abc").Copy2(3, 3).Literal("Z").Repeat(4), "abcabcZbcZb"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodedBlock(c.block.Build(c.expected.size())), c.expected);
  }
}

TEST(S2BlockTest, RefusesDamagedBlocks) {
  struct Case {
    const char* name;
    std::string block;
  } cases[] = {
      {"empty", ""},
      {"unterminated length", "\xff\xff\xff\xff\xff\xff"},
      {"repeat before any copy", BlockBuilder().Literal("abcd").Repeat(4).Build(8)},
      {"copy before the start", BlockBuilder().Literal("ab").Copy2(4, 3).Build(6)},
      {"copy offset zero", BlockBuilder().Literal("ab").Copy4(2, 0).Build(4)},
      {"longer than declared", BlockBuilder().Literal("abcdef").Build(5)},
      {"shorter than declared", BlockBuilder().Literal("abcdef").Build(7)},
      {"copy past the declared length", BlockBuilder().Literal("ab").Copy2(10, 2).Build(6)},
      {"literal past the end", BlockBuilder().Literal("abcdef").Build(6).substr(0, 5)},
      {"copy header cut", BlockBuilder().Literal("ab").Copy4(2, 2).Build(4).substr(0, 5)},
      {"repeat length cut",
       BlockBuilder().Literal("x").Copy2(1, 1).Repeat(70'000).Build(70'002).substr(0, 11)},
      {"over 4 MiB", BlockBuilder().Literal("a").Build(kMaxBlockSize + 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "kept";
    EXPECT_FALSE(DecodeBlock(c.block, out));
    EXPECT_EQ(out, "kept");
  }
}

TEST(S2BlockTest, DeclaredLengthIsCheckedAgainstTheLimit) {
  std::string block = BlockBuilder().Literal("abcdef").Build(6);
  EXPECT_EQ(DecodedBlockLength(block).value(), 6u);
  EXPECT_FALSE(DecodedBlockLength(block, 5));
  std::string out;
  EXPECT_FALSE(DecodeBlock(block, out, 5));
}

// Random runs of every element form, with offsets from 1 (a copy overlapping itself) to the
// start, each decoded beside a byte-at-a-time reading of the same elements; the runs' lengths
// put the ends of the block and of the output at every distance from the last elements.
TEST(S2BlockTest, ElementsNearAndFarFromTheEndsDecodeAlike) {
  std::mt19937 random(11);
  auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
  for (int run = 0; run < 400; ++run) {
    BlockBuilder builder;
    std::string expected;
    size_t offset = 0;
    auto copy = [&](size_t length) {
      for (size_t i = 0; i < length; ++i) expected.push_back(expected[expected.size() - offset]);
    };
    const size_t elements = 1 + below(run < 200 ? 12 : 300);
    for (size_t e = 0; e < elements; ++e) {
      const size_t form = expected.empty() ? 0 : below(offset ? 7 : 6);
      if (form <= 1) {  // a literal, often short enough for a single store
        std::string bytes(1 + (form == 0 ? below(17) : below(300)), '\0');
        for (char& c : bytes) c = static_cast<char>('a' + below(26));
        builder.Literal(bytes);
        expected += bytes;
        continue;
      }
      if (form == 6) {  // the last copy's offset again
        const size_t length = 4 + below(below(4) ? 60 : 70'000);
        builder.Repeat(length);
        copy(length);
        continue;
      }
      // Near offsets most of the time: the patterns that overlap their copy.
      offset =
          below(3) ? 1 + below(std::min<size_t>(expected.size(), 20)) : 1 + below(expected.size());
      if (form == 2 && offset < 2048) {
        const size_t length = 4 + below(8);
        builder.Copy1(length, offset);
        copy(length);
      } else if (form <= 3 && offset < 65536) {
        const size_t length = 1 + below(64);
        builder.Copy2(length, offset);
        copy(length);
      } else {
        const size_t length = 1 + below(64);
        builder.Copy4(length, offset);
        copy(length);
      }
    }
    SCOPED_TRACE(run);
    std::string out = "kept";
    uint32_t crc = 0;
    auto decoded = DecodeBlock(builder.Build(expected.size()), out, kMaxBlockSize, &crc);
    ASSERT_TRUE(decoded) << decoded.error().message();
    ASSERT_EQ(out, "kept" + expected);
    EXPECT_EQ(crc, Crc32c(expected));
  }
}

// A bad copy among many good elements is refused as one at the end is.
TEST(S2BlockTest, RefusesABadCopyFarFromTheEnds) {
  const std::string text(200, 'x');
  struct Case {
    const char* name;
    BlockBuilder block;
    size_t declared;
  } cases[] = {
      {"from before the start", BlockBuilder().Literal(text).Copy2(8, 201).Literal(text), 408},
      {"offset zero", BlockBuilder().Literal(text).Copy4(8, 0).Literal(text), 408},
      {"repeat before any copy", BlockBuilder().Literal(text).Repeat(8).Literal(text), 408},
      {"past the declared length", BlockBuilder().Literal(text).Copy2(64, 1).Literal(text), 300},
  };
  for (const Case& c : cases) {
    std::string out = "kept";
    EXPECT_FALSE(DecodeBlock(c.block.Build(c.declared), out)) << c.name;
    EXPECT_EQ(out, "kept") << c.name;
  }
}

// The block's bytes alone in an allocation of their own, so that the sanitizer build catches a
// read past its end.
std::vector<char> Exact(const std::string& block) { return {block.begin(), block.end()}; }

// A copy that overlaps itself repeats the pattern of its offset; one of any short offset and
// length decodes so far from the ends that it runs unchecked, and as near as the last element.
// The tail after it puts the copy's end at each distance about where checks start.
TEST(S2BlockTest, OverlappingCopiesOfShortOffsetsNearAndFarFromTheEnd) {
  std::string pattern = "0123456789abcdefgh";
  for (size_t offset = 1; offset <= 17; ++offset) {
    for (size_t length = 1; length <= 64; ++length) {
      for (size_t tail : {0, 1, 15, 16, 17, 63, 64, 79, 80, 81, 200}) {
        SCOPED_TRACE("offset " + std::to_string(offset) + ", length " + std::to_string(length) +
                     ", tail " + std::to_string(tail));
        const std::string head = pattern.substr(0, offset);
        const std::string after(tail, 'z');
        BlockBuilder builder;
        builder.Literal(head).Copy2(length, offset);
        if (tail > 0) builder.Literal(after);
        const std::string expected = head + Cycle(head, length) + after;
        const auto block = Exact(builder.Build(expected.size()));
        std::string out;  // made for the decoded length: the sanitizer sees a write past it
        uint32_t crc = 0;
        auto decoded = DecodeBlock({block.data(), block.size()}, out, kMaxBlockSize, &crc);
        ASSERT_TRUE(decoded) << decoded.error().message();
        ASSERT_EQ(out, expected);
        EXPECT_EQ(crc, Crc32c(expected));
      }
    }
  }
}

// Every byte of a valid block changed, and the block cut at every length: each decodes to its
// declared length or is refused, reading and writing nothing outside its buffers.
TEST(S2BlockTest, DamagedBlocksStayInsideTheirBuffers) {
  std::mt19937 random(5);
  std::string text;
  for (int i = 0; i < 300; ++i) text += "abcdefghijklmnop"[random() % (1 + i % 16)];
  BlockBuilder builder;
  builder.Literal(text)
      .Copy1(11, 7)
      .Copy2(64, 1)
      .Copy2(40, 13)
      .Repeat(300)
      .Copy4(64, 250)
      .Literal("end")
      .Copy2(30, 3);
  const std::string good = builder.Build(text.size() + 11 + 64 + 40 + 300 + 64 + 3 + 30);
  std::string out;
  ASSERT_TRUE(DecodeBlock(good, out));
  std::vector<std::string> damaged;
  for (size_t at = 0; at < good.size(); ++at) {
    damaged.push_back(good.substr(0, at));
    for (char flip : {'\x01', '\x04', '\x80', '\xff'}) {
      std::string changed = good;
      changed[at] ^= flip;
      damaged.push_back(changed);
    }
  }
  for (const std::string& bytes : damaged) {
    const auto block = Exact(bytes);
    const std::string_view view(block.data(), block.size());
    std::string decoded;
    uint32_t crc = 0;
    if (DecodeBlock(view, decoded, kMaxBlockSize, &crc)) {
      EXPECT_EQ(decoded.size(), DecodedBlockLength(view).value());
      EXPECT_EQ(crc, Crc32c(decoded));
    } else {
      EXPECT_TRUE(decoded.empty());
    }
  }
}

// libsnappy is an independent reader of the blocks we write, and a writer of
// blocks for our reader.
TEST(S2BlockTest, AgreesWithLibsnappy) {
  std::mt19937 random(7);
  for (size_t size : {0, 1, 100, 65'536, 65'537, 1 << 20, 3 << 20}) {
    std::string input(size, '\0');
    for (size_t i = 0; i < size; ++i)
      input[i] = (i / 97) % 3 == 0 ? static_cast<char>(random()) : "pellar music "[i % 13];
    std::string block;
    EncodeBlock(input, block);
    std::string by_snappy;
    ASSERT_TRUE(snappy::Uncompress(block.data(), block.size(), &by_snappy));
    EXPECT_EQ(by_snappy, input);
    EXPECT_EQ(DecodedBlock(block), input) << size;
  }
}

}  // namespace
}  // namespace pellar::compressor
