// FFmpeg's side of the audio properties: what the container and the stream say.

#include <cstdint>

#include "lib/ffmpeg/input.h"
#include "tagreader/audio_properties.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace pellar::tagreader {

namespace {

std::chrono::milliseconds Milliseconds(std::int64_t ts, AVRational time_base) {
  // Rounded down, as TagLib's own lengths are.
  return std::chrono::milliseconds(
      av_rescale_q_rnd(ts, time_base, AVRational{1, 1000}, AV_ROUND_DOWN));
}

int Kilobits(std::int64_t bits_per_second) {
  return static_cast<int>(std::min<std::int64_t>(bits_per_second / 1000, INT32_MAX));
}

// Length and bitrate as the container states them; the bitrate worked out from the file's
// size where it states none.
AudioProperties FromHeaders(const ffmpeg::Input& input, const AVStream& stream) {
  const AVFormatContext& format = *input.get();
  AudioProperties figures;
  if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0)
    figures.length = Milliseconds(stream.duration, stream.time_base);
  else if (format.duration != AV_NOPTS_VALUE && format.duration > 0)
    figures.length = Milliseconds(format.duration, AV_TIME_BASE_Q);
  std::int64_t bit_rate = format.bit_rate > 0 ? format.bit_rate : stream.codecpar->bit_rate;
  if (bit_rate <= 0 && figures.length.count() > 0)
    bit_rate = input.Size() * 8 * 1000 / figures.length.count();
  figures.bitrate = Kilobits(bit_rate);
  return figures;
}

// Length and average bitrate of every packet of `stream`. A read failure ends the count
// where playback would end too.
AudioProperties FromPackets(ffmpeg::Input& input, const AVStream& stream) {
  std::int64_t duration = 0, bytes = 0;
  for (;;) {
    auto packet = input.ReadPacket();
    if (!packet || !*packet) break;
    if ((*packet)->stream_index != stream.index || (*packet)->duration <= 0) continue;
    duration += (*packet)->duration;
    bytes += (*packet)->size;
  }
  AudioProperties figures;
  figures.length = Milliseconds(duration, stream.time_base);
  if (figures.length.count() > 0)
    figures.bitrate = Kilobits(bytes * 8 * 1000 / figures.length.count());
  return figures;
}

}  // namespace

Result<AudioProperties> MeasureStream(const std::filesystem::path& path, Doubt doubt) {
  const bool count_frames = doubt == Doubt::kFrames;
  // TagLib has found MPEG frames: their own demuxer reads them, whatever else the bytes
  // might pass for.
  auto input = ffmpeg::Input::Open(path, count_frames ? "mp3" : nullptr);
  if (!input) return Fail(input.error());
  auto stream = input->BestAudioStream();
  const bool stated = stream && (*stream)->duration > 0 && (*stream)->codecpar->sample_rate > 0;
  if (doubt == Doubt::kSamplerate || (doubt == Doubt::kLength && !stated)) {
    if (auto found = input->FindStreamInfo(); !found) return Fail(found.error());
    stream = input->BestAudioStream();
  }
  if (!stream) return Fail(stream.error());
  AudioProperties figures =
      count_frames ? FromPackets(*input, **stream) : FromHeaders(*input, **stream);
  figures.samplerate = (*stream)->codecpar->sample_rate;
  return figures;
}

}  // namespace pellar::tagreader
