// Runs fuzz targets' entry points over well-formed samples and many mutated copies of them
// (bits flipped, bytes changed, cut, repeated), with a fixed seed, so every build checks that
// damaged input fails cleanly. `--fuzz_target=NAME` runs one target; without it, every one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "compressor/s2_stream.h"
#include "fuzz/fuzz_target.h"
#include "grpc/message_reader.h"

// The targets, and the samples that live beside them.
PELLAR_FUZZ_TARGET(S2)(const uint8_t* data, size_t size);
PELLAR_FUZZ_TARGET(MessageReader)(const uint8_t* data, size_t size);
PELLAR_FUZZ_TARGET(Dsd)(const uint8_t* data, size_t size);
PELLAR_FUZZ_TARGET(Splitter)(const uint8_t* data, size_t size);
PELLAR_FUZZ_TARGET(Cue)(const uint8_t* data, size_t size);
PELLAR_FUZZ_TARGET(Decode)(const uint8_t* data, size_t size);
PELLAR_FUZZ_TARGET(Protojson)(const uint8_t* data, size_t size);
PELLAR_FUZZ_TARGET(Request)(const uint8_t* data, size_t size);
PELLAR_FUZZ_TARGET(Image)(const uint8_t* data, size_t size);
PELLAR_FUZZ_TARGET(MpegFrames)(const uint8_t* data, size_t size);
std::vector<std::string> DsdSamples();
std::vector<std::string> SplitterSamples();
std::vector<std::string> DecodeSamples();
std::vector<std::string> ProtojsonSamples();
std::vector<std::string> RequestSamples();
std::vector<std::string> ImageSamples();
std::vector<std::string> MpegFramesSamples();

namespace {

// An empty stream, a short one, repetitive text and 70,000 bytes of one letter, each encoded as an
// S2 stream.
std::vector<std::string> S2Samples() {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "track " + std::to_string(i % 17) + " ";
  return {pellar::compressor::EncodeStream(""), pellar::compressor::EncodeStream("short"),
          pellar::compressor::EncodeStream(text),
          pellar::compressor::EncodeStream(std::string(70'000, 'a'))};
}

// The first byte is what the message-reader target reads as its piece size: for 3 it feeds pieces
// of 1 + 3 % 16 = 4 bytes. Each sample then holds one plain message and one flagged as compressed.
std::vector<std::string> MessageSamples() {
  std::vector<std::string> samples;
  for (size_t split : {1, 3, 7}) {
    std::string s(1, static_cast<char>(split));
    pellar::grpc::AppendMessage(s, "hello", false);
    pellar::grpc::AppendMessage(s, pellar::compressor::EncodeStream("world"), true);
    samples.push_back(s);
  }
  return samples;
}

// The first sheet uses CRLF endings, quoting, flags, pregap, postgap and an index 00; the second
// uses bare line feeds, unquoted names, two FILE lines and non-ASCII bytes.
std::vector<std::string> CueSamples() {
  return {
      "REM GENRE Rock\r\nPERFORMER \"A B\"\r\nTITLE 'x \\\"y\\\"'\r\n"
      "FILE \"CD1/a.flac\" WAVE\r\n  TRACK 01 AUDIO\r\n    FLAGS DCP\r\n"
      "    ISRC USABC1234567\r\n    PREGAP 00:01:00\r\n    INDEX 01 00:00:00\r\n"
      "  TRACK 02 AUDIO\r\n    INDEX 00 03:00:00\r\n    INDEX 01 03:02:15\r\n"
      "    POSTGAP 00:00:10\r\n",
      "\xEF\xBB\xBF"
      "CATALOG 1234567890123\nFILE b.wav WAVE\nTRACK 05 AUDIO\n"
      "INDEX 01 00:00:00\nINDEX 02 00:10:00\nFILE c.wav MP3\nTRACK 01 MODE1/2352\n"
      "TITLE Caf\xCC\x81\xE9\nINDEX 00 00:00:00\n",
  };
}

struct Target {
  std::string_view name;  // as --fuzz_target names it
  int (*feed)(const uint8_t* data, size_t size);
  std::vector<std::string> (*samples)();
};

// Each name here is what --fuzz_target must spell exactly.
const Target kTargets[] = {
    {"s2", S2FuzzTarget, S2Samples},
    {"message_reader", MessageReaderFuzzTarget, MessageSamples},
    {"dsd", DsdFuzzTarget, DsdSamples},
    {"splitter", SplitterFuzzTarget, SplitterSamples},
    {"cue", CueFuzzTarget, CueSamples},
    {"decode", DecodeFuzzTarget, DecodeSamples},
    {"protojson", ProtojsonFuzzTarget, ProtojsonSamples},
    {"request", RequestFuzzTarget, RequestSamples},
    {"image", ImageFuzzTarget, ImageSamples},
    {"mpeg_frames", MpegFramesFuzzTarget, MpegFramesSamples},
};

// The target --fuzz_target named; every target when none was named.
const Target* selected = nullptr;

// The target's return value is ignored; a target fails only by crashing or trapping.
void Feed(const Target& target, const std::string& input) {
  target.feed(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

// The fixed seed gives every run the same inputs, so a failure repeats. Each sample is fed as it
// is, then in 3000 copies with one to four edits each: one bit flipped, one byte set at random, a
// cut at the position, or a repeat of bytes from it.
void Mutate(const Target& target) {
  std::mt19937 random(20240601);
  for (const auto& sample : target.samples()) {
    Feed(target, sample);
    for (int round = 0; round < 3000; ++round) {
      std::string input = sample;
      const int edits = 1 + static_cast<int>(random() % 4);
      for (int e = 0; e < edits && !input.empty(); ++e) {
        const size_t at = random() % input.size();
        switch (random() % 4) {
          case 0:
            input[at] ^= static_cast<char>(1 << (random() % 8));
            break;
          case 1:
            input[at] = static_cast<char>(random());
            break;
          case 2:
            // A cut at position 0 empties the input, which ends the edits of that copy.
            input.resize(at);
            break;
          case 3:
            // Repeats 0 to 63 bytes; substr stops at the end, so near the end fewer are copied.
            input.insert(at, input.substr(at, random() % 64));
            break;
        }
      }
      Feed(target, input);
    }
  }
}

TEST(FuzzTargetTest, SurvivesMutatedSamples) {
  // A named target runs alone, without the trace naming it.
  if (selected) return Mutate(*selected);
  for (const auto& target : kTargets) {
    SCOPED_TRACE(target.name);
    Mutate(target);
  }
}

}  // namespace

// InitGoogleTest first removes the flags it knows from argv, so the loop sees only the rest; any
// other argument, or an unknown target name, exits with 2, and with several flags the last one
// wins.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  constexpr std::string_view kFlag = "--fuzz_target=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const Target* found = nullptr;
    for (const auto& target : kTargets)
      if (arg.starts_with(kFlag) && arg.substr(kFlag.size()) == target.name) found = &target;
    if (!found) {
      std::fprintf(stderr, "unknown argument %s (--fuzz_target=NAME names a target)\n", argv[i]);
      return 2;
    }
    selected = found;
  }
  return RUN_ALL_TESTS();
}
