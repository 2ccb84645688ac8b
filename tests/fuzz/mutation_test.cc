// Runs a fuzz target's entry point over well-formed samples and many mutated
// copies of them (bits flipped, bytes changed, cut, repeated), with a fixed
// seed, so every build checks that damaged input fails cleanly.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "compressor/s2_stream.h"
#include "grpc/message_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Samples that live beside their fuzz targets.
std::vector<std::string> DsdSamples();
std::vector<std::string> SplitterSamples();
std::vector<std::string> DecodeSamples();
std::vector<std::string> ProtojsonSamples();
std::vector<std::string> RequestSamples();
std::vector<std::string> ImageSamples();
std::vector<std::string> MpegFramesSamples();

namespace {

[[maybe_unused]] std::vector<std::string> S2Samples() {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "track " + std::to_string(i % 17) + " ";
  return {pellar::compressor::EncodeStream(""), pellar::compressor::EncodeStream("short"),
          pellar::compressor::EncodeStream(text),
          pellar::compressor::EncodeStream(std::string(70'000, 'a'))};
}

[[maybe_unused]] std::vector<std::string> MessageSamples() {
  std::vector<std::string> samples;
  for (size_t split : {1, 3, 7}) {
    std::string s(1, static_cast<char>(split));
    pellar::grpc::AppendMessage(s, "hello", false);
    pellar::grpc::AppendMessage(s, pellar::compressor::EncodeStream("world"), true);
    samples.push_back(s);
  }
  return samples;
}

[[maybe_unused]] std::vector<std::string> CueSamples() {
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

void Feed(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

TEST(FuzzTargetTest, SurvivesMutatedSamples) {
  std::mt19937 random(20240601);
  for (const auto& sample : FUZZ_SAMPLES()) {
    Feed(sample);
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
            input.resize(at);
            break;
          case 3:
            input.insert(at, input.substr(at, random() % 64));
            break;
        }
      }
      Feed(input);
    }
  }
}

}  // namespace
