/*
 * Tests the framed S2 stream: an identifier chunk, then data chunks of type 0x00 (a compressed
 * block) or 0x01 (stored bytes), each body led by a 4-byte masked CRC of the uncompressed data.
 * The helpers build chunks by hand, so the tests can feed the reader forms the writer never emits,
 * and read back chunk headers to check how EncodeStream and S2Writer cut their input. The tests
 * also cover the decode limit and the registered "s2" compressor.
 */
#include "compressor/s2_stream.h"

#include <gtest/gtest.h>
#include <snappy.h>

#include <random>
#include <string>
#include <vector>

#include "compressor/block_builder.h"
#include "compressor/crc32c.h"
#include "compressor/s2.h"
#include "compressor/s2_block.h"
#include "grpc/compressor.h"

namespace pellar::compressor {
namespace {

// 2^40 bytes lies far above every stream here, so only the limit test can trip the limit.
constexpr size_t kNoLimit = size_t{1} << 40;

// One 512-byte stretch in four is random and the rest repeat a 20-byte phrase, so blocks compress
// only in part. For example, bytes 0-511 are random and bytes 512-2047 are phrase. The seed keeps
// each input reproducible.
std::string Mixed(size_t size, unsigned seed = 1) {
  std::mt19937 random(seed);
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i)
    s[i] = (i / 512) % 4 == 0 ? static_cast<char>(random()) : "the quick brown fox "[i % 20];
  return s;
}

// A chunk header is the type byte followed by the body length as 3 little-endian bytes. A 10-byte
// body, for example, gives the header type, 0x0a, 0x00, 0x00.
std::string Chunk(uint8_t type, const std::string& body) {
  std::string out(1, static_cast<char>(type));
  for (int i = 0; i < 3; ++i) out.push_back(static_cast<char>((body.size() >> (8 * i)) & 0xff));
  return out + body;
}

// The checksum goes into the chunk as 4 little-endian bytes ahead of the block. The callers
// compute it over the uncompressed data, never over the compressed block.
std::string Checksum(std::string_view data) {
  uint32_t crc = MaskedCrc32c(data);
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((crc >> (8 * i)) & 0xff));
  return out;
}

std::string Identifier(const std::string& magic = "S2sTwO") { return Chunk(0xff, magic); }

struct ParsedChunk {
  uint8_t type;
  size_t length;
};
// This walks the headers only, skipping 4 + n bytes per chunk, and stops once fewer than 4 bytes
// remain. It is applied only to streams written by EncodeStream or S2Writer.
std::vector<ParsedChunk> Chunks(std::string_view stream) {
  std::vector<ParsedChunk> chunks;
  while (stream.size() >= 4) {
    size_t n = static_cast<uint8_t>(stream[1]) | static_cast<uint8_t>(stream[2]) << 8 |
               static_cast<uint8_t>(stream[3]) << 16;
    chunks.push_back({static_cast<uint8_t>(stream[0]), n});
    stream.remove_prefix(4 + n);
  }
  return chunks;
}

// DecodeStream's status is turned into a Result, so a test can call value() on success or read
// error() on failure.
Result<std::string> DecodedStream(std::string_view stream, size_t limit = kNoLimit) {
  std::string out;
  if (auto st = DecodeStream(stream, out, limit); !st) return Fail(st.error());
  return out;
}

// A block holds at most 1'048'576 bytes, so one byte more needs a second chunk, and 5'000'000
// bytes need 5 chunks. The +1 is the identifier, which is the only chunk when the input is empty.
TEST(S2StreamTest, RoundTripsAndCutsOneMebibyteBlocks) {
  struct Case {
    size_t size;
    size_t data_chunks;
  } cases[] = {{0, 0}, {1, 1}, {1'048'576, 1}, {1'048'577, 2}, {5'000'000, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string input = Mixed(c.size);
    std::string stream = EncodeStream(input);
    auto chunks = Chunks(stream);
    ASSERT_EQ(chunks.size(), c.data_chunks + 1);
    EXPECT_EQ(chunks[0].type, 0xff);
    // Bytes 4 to 9 are the identifier's body, right after its 4-byte header.
    EXPECT_EQ(stream.substr(4, 6), "S2sTwO");
    EXPECT_EQ(DecodedStream(stream).value(), input);
    EXPECT_EQ(DecodedStreamLength(stream).value(), c.size);
  }
}

// Random bytes do not shrink, so they are stored as a type 0x01 chunk, while 10'000 identical
// bytes compress into a type 0x00 chunk.
TEST(S2StreamTest, WritesIncompressibleBlocksUncompressed) {
  std::mt19937 random(3);
  std::string noise(10'000, '\0');
  for (auto& ch : noise) ch = static_cast<char>(random());
  std::string stream = EncodeStream(noise);
  auto chunks = Chunks(stream);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[1].type, 0x01);
  EXPECT_EQ(DecodedStream(stream).value(), noise);
  EXPECT_EQ(Chunks(EncodeStream(std::string(10'000, 'a')))[1].type, 0x00);
}

// The 300'001-byte pieces do not line up with block edges; the writer still emits whole blocks:
// 2'500'000 bytes give 1'048'576 + 1'048'576 + 402'848, and with the identifier that is 4 chunks.
TEST(S2StreamTest, WriterJoinsPiecesIntoWholeBlocks) {
  std::string input = Mixed(2'500'000, 9);
  std::string stream;
  S2Writer writer(stream);
  for (size_t at = 0; at < input.size(); at += 300'001)
    writer.Write(std::string_view(input).substr(at, 300'001));
  writer.Close();
  auto chunks = Chunks(stream);
  EXPECT_EQ(chunks.size(), 4u);  // 1 MiB, 1 MiB, the rest
  EXPECT_EQ(DecodedStream(stream).value(), input);
}

// The stream uses the snappy identifier, a block from libsnappy as a compressed chunk and an
// uncompressed tail. The reader appends the two in order.
TEST(S2StreamTest, ReadsSnappyIdentifiedStreams) {
  std::string a = Mixed(70'000, 4), b = "tail";
  std::string block;
  snappy::Compress(a.data(), a.size(), &block);
  std::string stream =
      Identifier("sNaPpY") + Chunk(0x00, Checksum(a) + block) + Chunk(0x01, Checksum(b) + b);
  EXPECT_EQ(DecodedStream(stream).value(), a + b);
}

// The block uses the Repeat form, which libsnappy never writes. Chunks 0xfe, 0x99 and 0x80 are
// skipped, and a second identifier in mid-stream is accepted, so only the 0x00 chunk adds output.
TEST(S2StreamTest, ReadsS2OnlyBlocksAndSkipsSkippableChunks) {
  std::string text = "abcabcZbcZb";
  std::string block =
      testing::BlockBuilder().Literal("abc").Copy2(3, 3).Literal("Z").Repeat(4).Build(11);
  std::string stream = Identifier() + Chunk(0xfe, std::string(5, '\0')) +
                       Chunk(0x00, Checksum(text) + block) + Chunk(0x99, "index") + Identifier() +
                       Chunk(0x80, "skip me");
  EXPECT_EQ(DecodedStream(stream).value(), text);
}

// Each case breaks one framing rule of an otherwise good stream. The "chunk too short" body, for
// example, has 3 bytes, fewer than the 4-byte checksum, and "ends inside a chunk header" leaves
// only 2 of the 4 header bytes.
TEST(S2StreamTest, RefusesDamagedStreams) {
  const std::string data = "hello, hello, hello";
  std::string good_block;
  EncodeBlock(data, good_block);
  const std::string good = Identifier() + Chunk(0x00, Checksum(data) + good_block);
  std::string wrong_crc = Checksum(data);
  wrong_crc[0] ^= 1;
  struct Case {
    const char* name;
    std::string stream;
  } cases[] = {
      {"no identifier", Chunk(0x01, Checksum(data) + data)},
      {"unknown identifier", Chunk(0xff, "sNaPpX") + Chunk(0x01, Checksum(data) + data)},
      {"wrong checksum, compressed", Identifier() + Chunk(0x00, wrong_crc + good_block)},
      {"wrong checksum, uncompressed", Identifier() + Chunk(0x01, wrong_crc + data)},
      {"ends inside a chunk header", good.substr(0, good.size()) + "\x01\x05"},
      {"ends inside a chunk", good.substr(0, good.size() - 1)},
      {"chunk too short", Identifier() + Chunk(0x01, "abc")},
      {"unskippable reserved chunk", good + Chunk(0x02, "x")},
      {"damaged block", Identifier() + Chunk(0x00, Checksum(data) + good_block.substr(0, 5))},
      {"uncompressed block over 4 MiB",
       Identifier() + Chunk(0x01, Checksum("") + std::string(kMaxBlockSize + 1, 'a'))},
      {"compressed block over 4 MiB",
       Identifier() + Chunk(0x00, Checksum("") + testing::BlockBuilder().Literal("a").Build(
                                                     kMaxBlockSize + 1))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "kept";
    EXPECT_FALSE(DecodeStream(c.stream, out, kNoLimit));
    EXPECT_EQ(out, "kept");  // nothing of a damaged message reaches the caller
  }
}

// The limit is inclusive: a limit equal to the 3'000'000 decoded bytes passes, one byte less
// fails, and the error message names the limit.
TEST(S2StreamTest, LimitIsCheckedBeforeDecoding) {
  std::string stream = EncodeStream(Mixed(3'000'000));
  EXPECT_TRUE(DecodedStream(stream, 3'000'000));
  auto over = DecodedStream(stream, 2'999'999);
  ASSERT_FALSE(over);
  EXPECT_NE(over.error().message().find("limit"), std::string::npos);
}

// Registering twice still leaves "s2" findable. The found compressor round-trips a 7-byte message,
// reports that size from the packed bytes alone, and accepts a decompress limit exactly equal to
// it.
TEST(S2CompressorTest, IsNamedS2AndRegistersOnce) {
  S2 s2;
  EXPECT_EQ(s2.Name(), "s2");
  RegisterS2();
  auto first = grpc::FindCompressor("s2");
  RegisterS2();
  auto second = grpc::FindCompressor("s2");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->Name(), "s2");
  std::string packed, unpacked;
  ASSERT_TRUE(second->Compress("message", packed));
  EXPECT_EQ(second->DecompressedSize(packed).value(), 7u);
  ASSERT_TRUE(second->Decompress(packed, unpacked, 7));
  EXPECT_EQ(unpacked, "message");
}

}  // namespace
}  // namespace pellar::compressor
