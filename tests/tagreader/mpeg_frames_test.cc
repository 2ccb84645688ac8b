#include "tagreader/mpeg_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "media_fixtures/media_fixtures.h"
#include "media_fixtures/unusual_files.h"

namespace pellar::tagreader {
namespace {

using namespace std::chrono_literals;
using namespace pellar::testing;
using Path = std::filesystem::path;

// A file's bytes, recording every read: where and how many bytes. With a budget, reads give
// no more than `budget` bytes in all, as a file's examination reads it.
class CountingSource : public ByteSource {
 public:
  explicit CountingSource(std::string bytes, std::size_t budget = SIZE_MAX)
      : bytes_(std::move(bytes)), budget_(budget) {}
  std::size_t ReadAt(std::int64_t offset, std::span<char> out) override {
    reads_.push_back({offset, out.size()});
    if (offset < 0 || static_cast<std::size_t>(offset) >= bytes_.size()) return 0;
    const std::size_t n =
        std::min({out.size(), bytes_.size() - static_cast<std::size_t>(offset), budget_});
    budget_ -= n;
    std::copy_n(bytes_.data() + offset, n, out.data());
    return n;
  }
  struct Read {
    std::int64_t offset;
    std::size_t size;
  };
  const std::vector<Read>& reads() const { return reads_; }
  std::int64_t size() const { return static_cast<std::int64_t>(bytes_.size()); }

 private:
  std::string bytes_;
  std::size_t budget_;
  std::vector<Read> reads_;
};

// The length FFmpeg's decoder gives the file, in milliseconds.
double DecodedMilliseconds(const Path& path, int samplerate) {
  const std::string bytes =
      Output("ffmpeg -nostdin -v error -i " + Quote(path) + " -f s16le -ac 1 - | wc -c");
  return std::strtod(bytes.c_str(), nullptr) / 2 * 1000 / samplerate;
}

// MPEG streams without a Xing, Info or VBRI header, as encoders write them when told not to
// (or as old ones did): the length comes within one frame of what the decoder plays, and a
// stream of one bitrate is read only at its four sample points.
TEST(MpegFramesTest, LengthsWithinOneFrameReadingLittleOfConstantStreams) {
  struct Case {
    const char* name;
    std::string command;  // makes the file; $in is a 44.1 kHz stereo WAV tone
    int samplerate;
    int frame_samples;
    int bitrate;  // of a stream of one bitrate; 0 for one that varies
  };
  const Case cases[] = {
      {"lame-cbr.mp3", "lame --silent -t -b 128 $in $out", 44100, 1152, 128},
      {"lame-cbr-mono-22k.mp3", "lame --silent -t -m m -b 32 --resample 22.05 $in $out", 22050, 576,
       32},
      {"lame-cbr-8k.mp3", "lame --silent -t -m m -b 16 --resample 8 $in $out", 8000, 576, 16},
      {"ffmpeg-cbr.mp3",
       "ffmpeg -nostdin -v error -i $in -c:a libmp3lame -b:a 192k -write_xing 0 $out", 44100, 1152,
       192},
      {"layer2.mp2", "ffmpeg -nostdin -v error -i $in -c:a mp2 -b:a 256k $out", 44100, 1152, 256},
      {"lame-vbr.mp3", "lame --silent -t -V 2 $in $out", 44100, 1152, 0},
      {"lame-abr.mp3", "lame --silent -t --abr 96 --resample 44.1 $in $out", 44100, 1152, 0},
  };
  TempDir dir;
  const Path in = dir / "in.wav";
  // Speech-like bursts over a tone, so that a VBR encoder varies its frames.
  ASSERT_TRUE(pellar::testing::Run(
      "ffmpeg -nostdin -v error -f lavfi -i "
      "\"aevalsrc=exprs='sin(440*2*PI*t)*0.3+if(lt(mod(t,3),1),random(0)-0.5,0)|"
      "sin(660*2*PI*t)*0.3':d=61.3:s=44100\" -c:a pcm_s16le " +
      Quote(in)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Path out = dir / c.name;
    std::string command = c.command;
    command.replace(command.find("$in"), 3, Quote(in));
    command.replace(command.find("$out"), 4, Quote(out));
    ASSERT_TRUE(pellar::testing::Run(command));
    CountingSource source(ReadFile(out));
    auto measured = MeasureMpegFrames(source, 0, source.size());
    ASSERT_TRUE(measured) << measured.error().message();
    const double frame_ms = 1000.0 * c.frame_samples / c.samplerate;
    EXPECT_NEAR(measured->length.count(), DecodedMilliseconds(out, c.samplerate), frame_ms);
    EXPECT_EQ(measured->samplerate, c.samplerate);
    if (c.bitrate > 0) {
      EXPECT_EQ(measured->bitrate, c.bitrate);
      ASSERT_EQ(source.reads().size(), 4u) << "the start and three points spread through it";
      for (const auto& read : source.reads()) EXPECT_LE(read.size, 64u << 10);
      EXPECT_GT(source.reads().back().offset, source.size() / 2);
    } else {
      EXPECT_GT(measured->bitrate, 0);
      std::size_t read = 0;
      for (const auto& r : source.reads()) read += r.size;
      EXPECT_GE(read, static_cast<std::size_t>(source.size())) << "every frame counted";
    }
  }
}

// Bytes that hold no frames, or frames only far from where the stream is said to start.
TEST(MpegFramesTest, StreamsWithoutFramesAreRefused) {
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"zeros", std::string(100'000, '\0')},
      {"text", std::string(50'000, 'x')},
      {"a lone sync word", std::string("\xFF\xFB\x90\x00", 4) + std::string(20'000, '\0')},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    CountingSource source(bytes);
    EXPECT_FALSE(MeasureMpegFrames(source, 0, source.size()));
    for (const auto& read : source.reads()) EXPECT_LE(read.size, 64u << 10);
  }
}

// A file whose frames end long before its size says (zeros after a second of frames, as a
// download cut short and padded leaves it): the frames are counted, and reading ends a little
// after the last of them, not at the end of the file.
TEST(MpegFramesTest, ZerosAfterTheFramesAreNotReadToTheEnd) {
  TempDir dir;
  const Path mp3 = dir / "second.mp3";
  ASSERT_TRUE(MakeTone(mp3, "-c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0", 1.0));
  const std::string frames = ReadFile(mp3);
  CountingSource source(frames + std::string(20 << 20, '\0'));
  auto measured = MeasureMpegFrames(source, 0, source.size());
  ASSERT_TRUE(measured) << measured.error().message();
  EXPECT_NEAR(measured->length.count(), DecodedMilliseconds(mp3, 44100), 1000.0 * 1152 / 44100);
  std::size_t read = 0;
  for (const auto& r : source.reads()) read += r.size;
  EXPECT_LT(read, frames.size() + 8 * (64u << 10));
}

// A stream of varying bitrates whose source lets only a third of it be read: the frames read
// give the rate of the rest, so the length is the whole stream's, not the third's.
TEST(MpegFramesTest, AVaryingStreamReadInPartIsMeasuredAtTheRateOfWhatWasRead) {
  TempDir dir;
  const Path in = dir / "in.wav";
  ASSERT_TRUE(pellar::testing::Run(
      "ffmpeg -nostdin -v error -f lavfi -i "
      "\"aevalsrc=exprs='sin(440*2*PI*t)*0.3+if(lt(mod(t,3),1),random(0)-0.5,0)':d=60:s=44100\" "
      "-c:a pcm_s16le " +
      Quote(in)));
  const Path mp3 = dir / "vbr.mp3";
  ASSERT_TRUE(pellar::testing::Run("lame --silent -t -V 2 " + Quote(in) + " " + Quote(mp3)));
  const std::string bytes = ReadFile(mp3);
  CountingSource source(bytes, bytes.size() / 3);
  auto measured = MeasureMpegFrames(source, 0, source.size());
  ASSERT_TRUE(measured) << measured.error().message();
  EXPECT_NEAR(measured->length.count(), DecodedMilliseconds(mp3, 44100), 60'000 * 0.03);
  EXPECT_GT(measured->bitrate, 0);
}

}  // namespace
}  // namespace pellar::tagreader
