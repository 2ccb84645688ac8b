// Feeds arbitrary bytes, as an MP3 without a length header, to the frame reader: figures or
// an error, never a crash, and never a read far from the four sample points of a stream of
// one bitrate.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "tagreader/mpeg_frames.h"

namespace {

class BytesSource : public pellar::tagreader::ByteSource {
 public:
  BytesSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  std::size_t ReadAt(std::int64_t offset, std::span<char> out) override {
    if (out.size() > pellar::tagreader::kMpegCountBytes) __builtin_trap();
    if (offset < 0 || static_cast<size_t>(offset) >= size_) return 0;
    const size_t n = std::min(out.size(), size_ - static_cast<size_t>(offset));
    std::copy_n(data_ + offset, n, out.data());
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// `count` frames of MPEG-1 Layer III at 44.1 kHz, stereo, without padding; the bitrate index
// of each from `indexes` in turn.
std::string Frames(int count, std::vector<int> indexes) {
  static constexpr int kKilobits[] = {0,   32,  40,  48,  56,  64,  80, 96,
                                      112, 128, 160, 192, 224, 256, 320};
  std::string frames;
  for (int i = 0; i < count; ++i) {
    const int index = indexes[i % indexes.size()];
    std::string frame(144 * kKilobits[index] * 1000 / 44100, '\0');
    frame[0] = '\xFF', frame[1] = '\xFB', frame[2] = static_cast<char>(index << 4),
    frame[3] = '\x44';
    frames += frame;
  }
  return frames;
}

}  // namespace

PELLAR_FUZZ_TARGET(MpegFrames)(const uint8_t* data, size_t size) {
  BytesSource source(data, size);
  auto figures = pellar::tagreader::MeasureMpegFrames(source, 0, static_cast<std::int64_t>(size));
  if (figures && (figures->length.count() < 0 || figures->bitrate < 0)) __builtin_trap();
  return 0;
}

// A stream of one bitrate, one of varying bitrates, and one with a tag's bytes amid its frames.
std::vector<std::string> MpegFramesSamples() {
  return {Frames(60, {9}), Frames(60, {9, 11, 5, 14}),
          Frames(20, {9}) + "TAG" + std::string(125, 'x') + Frames(20, {10})};
}
