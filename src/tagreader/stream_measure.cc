// FFmpeg's side of the audio properties: what the container and the stream say.

#include <algorithm>
#include <cstdint>

#include "lib/ffmpeg/input.h"
#include "tagreader/audio_properties.h"

namespace pellar::tagreader {

namespace {

int Kilobits(std::int64_t bits_per_second) {
  return static_cast<int>(std::min<std::int64_t>(bits_per_second / 1000, INT32_MAX));
}

// Bits per second of a file of `bytes` that plays for `length`.
std::int64_t FileBitRate(std::int64_t bytes, std::chrono::milliseconds length) {
  return length.count() > 0 ? bytes * 8 * 1000 / length.count() : 0;
}

}  // namespace

Result<AudioProperties> MeasureStream(const std::filesystem::path& path, Doubt doubt) {
  auto input = ffmpeg::Input::Open(path);
  if (!input) return Fail(input.error());
  auto stream = input->BestAudioStream();
  auto stated = [&] {
    if (!stream) return false;
    const ffmpeg::AudioHeader header = input->Describe(**stream);
    return header.length.count() > 0 && header.sample_rate > 0;
  };
  // A stream TagLib cannot describe may state another rate in its MP4 sample description
  // than in its own header (FLAC at 96 kHz under 48,000): its own parameters decide.
  if (doubt == Doubt::kSamplerate || doubt == Doubt::kCodec || !stated()) {
    if (auto found = input->FindStreamInfo(); !found) return Fail(found.error());
    stream = input->BestAudioStream();
  }
  if (!stream) return Fail(stream.error());
  const ffmpeg::AudioHeader header = input->Describe(**stream);
  AudioProperties figures;
  figures.length = header.length;
  figures.samplerate = header.sample_rate;
  // A module's decoder states the rate of the sound it renders, not of the file.
  std::int64_t bit_rate = doubt == Doubt::kModule ? 0
                          : doubt == Doubt::kCodec && header.stream_bit_rate > 0
                              ? header.stream_bit_rate
                              : header.bit_rate;
  if (bit_rate <= 0) bit_rate = FileBitRate(input->Size(), figures.length);
  figures.bitrate = Kilobits(bit_rate);
  return figures;
}

}  // namespace pellar::tagreader
