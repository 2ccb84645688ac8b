/*
 * Tests NewSplitter, which sorts a file's bytes into metadata ranges and audio data ranges by
 * format (flac, mp3, or Common for anything else). It reports the whole-file, data and meta SHA-1
 * digests in FileInfo and builds a metadata blob with PrepareMeta. The helpers read the blob's
 * header and records back and rebuild the original file from the audio part plus those chunks.
 * Reference digests come from sha1sum over shell-cut byte ranges, apart from the splitter's own
 * hashing. The audio part is the format's leading bytes followed by the data ranges.
 */
#include "splitter/splitter.h"

#include <gtest/gtest.h>

#include <random>

#include "lib/openssl/sha1.h"
#include "media_fixtures/media_fixtures.h"

namespace pellar::splitter {
namespace {

using namespace std::string_literals;
using pellar::openssl::Hex;
using pellar::testing::MakeTone;
using pellar::testing::Output;
using pellar::testing::Quote;
using pellar::testing::ReadFile;
using pellar::testing::TempDir;
using pellar::testing::WriteFile;

// Reads a little-endian 32-bit value, shifting in the byte at at+3 first. Bytes 01 00 00 00 give
// 1.
std::uint32_t Le32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

// The seed is fixed, so a given seed and length always give the same bytes.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(n, '\0');
  for (auto& c : bytes) c = static_cast<char>(gen());
  return bytes;
}

// sha1sum of what a shell command prints.
std::string Sha1sum(const std::string& command) {
  // Keeps only the 40 hex digits of sha1sum's output line.
  return Output("(" + command + ") | sha1sum").substr(0, 40);
}

// The shell command printing bytes [start, end) of a file.
std::string Bytes(const std::filesystem::path& file, std::int64_t start, std::int64_t end) {
  // tail -c +N counts from 1, hence start + 1, and head then keeps end - start bytes. Bytes(path,
  // 1016, 4999872) prints offsets 1016 through 4999871.
  return "tail -c +" + std::to_string(start + 1) + " " + Quote(file) + " | head -c " +
         std::to_string(end - start);
}

// One blob record: where its bytes go in the audio part, and the bytes themselves.
struct Chunk {
  std::uint32_t offset;
  std::string bytes;
};

// The blob's header fields checked and its chunks returned.
std::vector<Chunk> ParseBlob(std::string_view blob, const FileInfo& info, std::uint64_t file_size) {
  // The header holds the magic, 1, 36, the length of everything after the digest, the meta digest,
  // then the file size. Records of offset, length and bytes follow. For the FLAC case with a
  // 20-byte digest, the length field is 86 - 16 - 20 = 50.
  std::size_t digest = info.meta_sha1.size();
  EXPECT_EQ(blob.substr(0, 4), "QZD0");
  EXPECT_EQ(Le32(blob, 4), 1u);
  EXPECT_EQ(Le32(blob, 8), 36u);
  EXPECT_EQ(Le32(blob, 12), blob.size() - 16 - digest - 4 + 4);
  EXPECT_EQ(blob.substr(16, digest), info.meta_sha1);
  EXPECT_EQ(Le32(blob, 16 + digest), static_cast<std::uint32_t>(file_size));
  std::vector<Chunk> chunks;
  // A record needs at least its 8 bytes of offset and length; fewer remaining bytes end the loop.
  for (std::size_t at = 20 + digest; at + 8 <= blob.size();) {
    std::uint32_t length = Le32(blob, at + 4);
    chunks.push_back({Le32(blob, at), std::string(blob.substr(at + 8, length))});
    at += 8 + length;
  }
  return chunks;
}

// The whole file again: each chunk inserted into the audio part at its offset.
std::string Rebuild(std::string_view audio, const std::vector<Chunk>& chunks) {
  std::string file;
  std::size_t at = 0;
  for (const auto& chunk : chunks) {
    // Offsets count positions in the audio part, not the file, so each chunk goes in before that
    // audio offset and consumes no audio. With offsets 6 and 4998862, the ID3v2 body lands after
    // the first 6 bytes and the ID3v1 tag at the end.
    file.append(audio.substr(at, chunk.offset - at)).append(chunk.bytes);
    at = chunk.offset;
  }
  return file.append(audio.substr(at));
}

// "ID3" 2.3 header with a synchsafe size, then `size` bytes of frames.
std::string Id3v2(std::uint32_t size) {
  std::string tag = "ID3\x03\x00\x00"s;
  // The size is written as four 7-bit groups, high first: 1000 gives 0, 0, 7, 0x68. The 10-byte
  // header plus 1000 bytes of frames makes Id3v2(1000) 1010 bytes long.
  for (int shift = 21; shift >= 0; shift -= 7) tag += static_cast<char>((size >> shift) & 0x7f);
  return tag + std::string(size, 'f');
}

// A 128-byte ID3v1 tag.
std::string Id3v1() { return "TAG" + std::string(125, 'v'); }

TEST(SplitterTest, MinimalFlacHasOneChunkOfItsStreamInfo) {
  TempDir dir;
  auto path = dir / "one-block.flac";
  // A block header with the last-block flag set, type 0 and length 34 (0x22), then the 34 bytes.
  // That is 38 bytes, at offsets 4 to 42.
  std::string streaminfo = "\x80\x00\x00\x22"s + std::string(34, 's');
  std::string frames = RandomBytes(1000, 1);
  WriteFile(path, "fLaC" + streaminfo + frames);

  auto split = NewSplitter(path);
  ASSERT_TRUE(split) << split.error().message();
  EXPECT_EQ(split->FormatName(), "flac");
  const auto& info = split->FileInfo();
  EXPECT_EQ(info.meta_ranges, (std::vector<Range>{{4, 42}}));
  EXPECT_EQ(info.data_ranges, (std::vector<Range>{{42, 1042}}));

  auto blob = split->PrepareMeta();
  ASSERT_TRUE(blob);
  // 40 header bytes (16 fixed, a 20-byte digest, a 4-byte size) plus the one record's 8 + 38
  // bytes.
  ASSERT_EQ(blob->size(), 86u);
  EXPECT_EQ(Le32(*blob, 12), 50u);
  auto chunks = ParseBlob(*blob, info, 1042);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].offset, 4u);
  EXPECT_EQ(chunks[0].bytes, streaminfo);

  EXPECT_EQ(Hex(info.full_sha1), Sha1sum("cat " + Quote(path)));
  // The data digest covers the magic followed by every byte from offset 42.
  EXPECT_EQ(Hex(info.data_sha1), Sha1sum("printf fLaC; tail -c +43 " + Quote(path)));
  WriteFile(dir / "blob", *blob);
  // The meta digest covers the blob from offset 40, that is, the records after the file size.
  EXPECT_EQ(Hex(info.meta_sha1), Sha1sum("tail -c +41 " + Quote(dir / "blob")));
}

TEST(SplitterTest, Mp3WithBothTagsLaysOutRangesChunksAndBlob) {
  TempDir dir;
  auto path = dir / "song.mp3";
  // 1010 bytes of ID3v2, random audio and 128 bytes of ID3v1, 5,000,000 bytes in all.
  std::string file = Id3v2(1000) + RandomBytes(5'000'000 - 1010 - 128, 2) + Id3v1();
  WriteFile(path, file);

  auto split = NewSplitter(path);
  ASSERT_TRUE(split) << split.error().message();
  EXPECT_EQ(split->FormatName(), "mp3");
  const auto& info = split->FileInfo();
  // The first 6 ID3v2 header bytes stay in the audio part. Its size bytes and frames, the 1010
  // bytes from 6 to 1016, become metadata, as does the ID3v1 tag in the last 128 bytes.
  EXPECT_EQ(info.meta_ranges, (std::vector<Range>{{6, 1016}, {4999872, 5000000}}));
  EXPECT_EQ(info.data_ranges, (std::vector<Range>{{1016, 4999872}}));

  auto blob = split->PrepareMeta();
  ASSERT_TRUE(blob);
  // 40 + (8 + 1010) + (8 + 128) = 1194 bytes, and 1194 - 36 = 1158 bytes after the digest.
  EXPECT_EQ(blob->size(), 1194u);
  EXPECT_EQ(Le32(*blob, 12), 1158u);
  auto chunks = ParseBlob(*blob, info, 5'000'000);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].offset, 6u);
  EXPECT_EQ(chunks[0].bytes.size(), 1010u);
  // The ID3v1 tag goes after the audio part's 6 + (4999872 - 1016) = 4998862 bytes.
  EXPECT_EQ(chunks[1].offset, 4998862u);
  EXPECT_EQ(chunks[1].bytes, Id3v1());

  // Digests against sha1sum of the same byte ranges.
  WriteFile(dir / "blob", *blob);
  EXPECT_EQ(Hex(info.full_sha1), Sha1sum("cat " + Quote(path)));
  EXPECT_EQ(Hex(info.meta_sha1), Sha1sum("tail -c +41 " + Quote(dir / "blob")));
  EXPECT_EQ(Hex(info.data_sha1),
            Sha1sum("head -c 6 " + Quote(path) + "; " + Bytes(path, 1016, 4999872)));
  std::string audio = file.substr(0, 6) + file.substr(1016, 4999872 - 1016);
  EXPECT_EQ(audio.size(), 4998862u);
  EXPECT_EQ(Rebuild(audio, chunks), file);
}

// Files made by ffmpeg: the blob and the audio part, cut out with shell tools,
// give back the file, and every digest matches sha1sum of its bytes.
TEST(SplitterTest, EncodedFilesSplitAndRebuild) {
  struct Case {
    const char* name;
    const char* args;
    const char* format;
  };
  const Case cases[] = {
      {"tone.flac", "-c:a flac -metadata title=Tone -metadata artist=Someone", "flac"},
      {"tone.mp3", "-c:a libmp3lame -id3v2_version 3 -write_id3v1 1 -metadata title=Tone", "mp3"},
      {"tone-v24.mp3", "-c:a libmp3lame -id3v2_version 4 -metadata album=Tones", "mp3"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir / c.name;
    // Each file is encoded by ffmpeg with the given arguments. The cases cover FLAC with tags, MP3
    // with ID3v2.3 and ID3v1, and MP3 with ID3v2.4.
    ASSERT_TRUE(MakeTone(path, c.args));
    std::string file = ReadFile(path);
    auto split = NewSplitter(path);
    ASSERT_TRUE(split) << split.error().message();
    EXPECT_EQ(split->FormatName(), c.format);
    const auto& info = split->FileInfo();

    // The reference audio part is built two ways from the same prefix and data ranges: as a shell
    // command for sha1sum and as a string for Rebuild.
    std::string audio_command =
        std::string(c.format) == "flac" ? "printf fLaC" : "head -c 6 " + Quote(path);
    std::string audio = std::string(c.format) == "flac" ? "fLaC" : file.substr(0, 6);
    for (const auto& range : info.data_ranges) {
      audio_command += "; " + Bytes(path, range.start, range.end);
      audio += file.substr(range.start, range.Size());
    }
    auto blob = split->PrepareMeta();
    ASSERT_TRUE(blob);
    WriteFile(dir / "blob", *blob);
    EXPECT_EQ(Hex(info.full_sha1), Sha1sum("cat " + Quote(path)));
    EXPECT_EQ(Hex(info.data_sha1), Sha1sum(audio_command));
    EXPECT_EQ(Hex(info.meta_sha1), Sha1sum("tail -c +41 " + Quote(dir / "blob")));
    // The chunks must refill the audio part into exactly the encoded file's bytes.
    EXPECT_EQ(Rebuild(audio, ParseBlob(*blob, info, file.size())), file);
  }
}

// Files without a tag layout of their own get the whole-file digest only.
TEST(SplitterTest, OtherFilesHaveOnlyTheFullDigest) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
  };
  // In order: an MPEG frame with no tag, an ID3 header with a size byte whose top bit is set, ID3
  // version 5, a bare ID3 marker and an empty file. top-bit.mp3 ends in an ID3v1 tag yet still
  // counts as Common.
  const Case cases[] = {
      {"plain.mp3", "\xFF\xFB\x90\x00"s + RandomBytes(5000, 3)},
      {"top-bit.mp3", "ID3\x03\x00\x00\x00\x80\x00\x00"s + RandomBytes(5000, 4) + Id3v1()},
      {"version-5.mp3", "ID3\x05\x00\x00\x00\x00\x01\x00"s + RandomBytes(300, 5)},
      {"short-id3", "ID3"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir / c.name;
    WriteFile(path, c.bytes);
    auto split = NewSplitter(path);
    ASSERT_TRUE(split) << split.error().message();
    EXPECT_EQ(split->FormatName(), "Common");
    const auto& info = split->FileInfo();
    EXPECT_EQ(Hex(info.full_sha1), Sha1sum("cat " + Quote(path)));
    EXPECT_TRUE(info.meta_sha1.empty());
    EXPECT_TRUE(info.data_sha1.empty());
    EXPECT_TRUE(info.meta_ranges.empty() && info.data_ranges.empty());
    auto blob = split->PrepareMeta();
    ASSERT_TRUE(blob);
    // 16 header bytes, no digest and the 4-byte file size make 20 bytes, with 4 after the empty
    // digest.
    ASSERT_EQ(blob->size(), 20u);
    EXPECT_EQ(Le32(*blob, 12), 4u);
    EXPECT_EQ(Le32(*blob, 16), c.bytes.size());
  }
}

TEST(SplitterTest, DamagedLayoutsFailTheSplit) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  // tag-past-end claims 1000 bytes of frames in a 500-byte file. tag-only is a whole tag with
  // nothing after it. no-last-block.flac holds two blocks, neither flagged last, and then ends.
  // block-past-end.flac flags its only block last but claims 4096 bytes with only 3 present.
  const Case cases[] = {
      // Tags of a tiny file claiming the same bytes.
      {"overlap.mp3", Id3v2(20) + "ab" + Id3v1(), "ID3v1 and ID3v2 tag ranges overlap"},
      {"tag-past-end.mp3", Id3v2(1000).substr(0, 500), "unexpected end of file"},
      {"tag-only.mp3", Id3v2(100), "unexpected end of file"},
      {"no-last-block.flac", "fLaC\x00\x00\x00\x02xy\x01\x00\x00\x01z"s, "unexpected end of file"},
      {"block-past-end.flac", "fLaC\x80\x00\x10\x00xyz"s, "unexpected end of file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir / c.name;
    WriteFile(path, c.bytes);
    auto split = NewSplitter(path);
    ASSERT_FALSE(split);
    EXPECT_EQ(split.error().message(), c.error);
  }
}

TEST(SplitterTest, MissingFileAndSecondClose) {
  TempDir dir;
  auto missing = NewSplitter(dir / "missing.flac");
  ASSERT_FALSE(missing);
  // The open error carries the system's text for a missing file.
  EXPECT_NE(missing.error().message().find("No such file"), std::string::npos);

  WriteFile(dir / "x", "abc");
  auto split = NewSplitter(dir / "x");
  ASSERT_TRUE(split);
  EXPECT_TRUE(split->Close());
  // A second Close on the same splitter fails with invalid argument.
  auto again = split->Close();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "invalid argument");
}

}  // namespace
}  // namespace pellar::splitter
