#include "lib/ffmpeg/input.h"

#include <utility>

#include "lib/ffmpeg/error.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

namespace pellar::ffmpeg {

Result<Input> Input::Open(const std::filesystem::path& path, const char* format_name) {
  QuietenLog();
  const AVInputFormat* forced = nullptr;
  if (format_name && !(forced = av_find_input_format(format_name)))
    return Fail(std::string("could not open ") + path.string() + ": no format " + format_name);
  AVPacket* packet = av_packet_alloc();
  if (!packet) return Fail("could not open " + path.string() + ": out of memory");
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  AVFormatContext* format = nullptr;
  const std::string url = "file:" + path.string();
  int code = avformat_open_input(&format, url.c_str(), forced, &options);
  av_dict_free(&options);
  Input input(format, packet);  // frees both on every way out
  if (code < 0) return std::unexpected(ErrorOf(code).wrap("could not open " + path.string()));
  return input;
}

Input::Input(Input&& other) noexcept
    : format_(std::exchange(other.format_, nullptr)),
      packet_(std::exchange(other.packet_, nullptr)) {}

Input& Input::operator=(Input&& other) noexcept {
  if (this != &other) {
    Free();
    format_ = std::exchange(other.format_, nullptr);
    packet_ = std::exchange(other.packet_, nullptr);
  }
  return *this;
}

Input::~Input() { Free(); }

void Input::Free() {
  av_packet_free(&packet_);
  avformat_close_input(&format_);
}

std::int64_t Input::Size() const {
  std::int64_t size = format_->pb ? avio_size(format_->pb) : 0;
  return size > 0 ? size : 0;
}

Status Input::FindStreamInfo() {
  if (auto ok = Check(avformat_find_stream_info(format_, nullptr)); !ok)
    return std::unexpected(ok.error().wrap("could not read the stream parameters"));
  return {};
}

Result<AVStream*> Input::BestAudioStream() const {
  int index = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index >= 0) return format_->streams[index];
  for (unsigned i = 0; i < format_->nb_streams; ++i)
    if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return format_->streams[i];
  return std::unexpected(ErrorOf(index).wrap("no audio stream"));
}

AudioHeader Input::Describe(const AVStream& stream) const {
  AudioHeader header;
  // Rounded down, as TagLib's own lengths are.
  auto milliseconds = [](std::int64_t ts, AVRational time_base) {
    return std::chrono::milliseconds(
        av_rescale_q_rnd(ts, time_base, AVRational{1, 1000}, AV_ROUND_DOWN));
  };
  if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0)
    header.length = milliseconds(stream.duration, stream.time_base);
  else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
    header.length = milliseconds(format_->duration, AV_TIME_BASE_Q);
  header.bit_rate = format_->bit_rate > 0 ? format_->bit_rate : stream.codecpar->bit_rate;
  if (header.bit_rate < 0) header.bit_rate = 0;
  header.sample_rate = stream.codecpar->sample_rate;
  return header;
}

Result<const AVPacket*> Input::ReadPacket() {
  av_packet_unref(packet_);
  int code = av_read_frame(format_, packet_);
  if (code == AVERROR_EOF) return nullptr;
  if (code < 0) return std::unexpected(ErrorOf(code).wrap("could not read a packet"));
  return packet_;
}

}  // namespace pellar::ffmpeg
