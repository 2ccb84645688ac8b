#pragma once
// The engine's only contact with FFmpeg: opens a local file, an internet address or a
// callback-fed stream, decodes its first audio stream and converts it to interleaved stereo
// float at the output rate. Seeks are sample-exact for formats with exact timestamps.
// FFmpeg is loaded by the first source opened; without it every open fails with
// BASS_ERROR_CODEC (and the reason is logged).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decoder.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace pellar::ffmpeg {
struct Decoding;
}

namespace pellar::bassimpl {

class UserIo;

class FfmpegDecoder final : public Decoder {
 public:
  static Opened OpenFile(const std::string& path, int out_rate, DecoderSignals signals);
  // http, https, or icy (read as http); every other scheme is refused. With follow_playlist,
  // an address that serves a .pls or .m3u list plays the list's first network address.
  static Opened OpenUrl(const std::string& url, int out_rate, DecoderSignals signals,
                        bool follow_playlist);
  static Opened OpenUser(const UserSource& source, int out_rate, DecoderSignals signals);
  ~FfmpegDecoder() override;
  FfmpegDecoder(const FfmpegDecoder&) = delete;
  FfmpegDecoder& operator=(const FfmpegDecoder&) = delete;

  int sample_rate() const override { return rate_; }
  int channels() const override { return channels_; }
  int64_t length_frames() const override { return length_; }
  double bitrate_kbps() const override { return bitrate_kbps_; }
  int64_t file_size() const override { return file_size_; }
  int64_t bytes_read() const override { return bytes_read_.load(std::memory_order_relaxed); }
  int Read(float* out, int max_frames) override;
  bool Seek(int64_t frame) override;

 private:
  explicit FfmpegDecoder(const ffmpeg::Decoding& av);
  // A decoder over FFmpeg, loaded on the first call; null when it cannot be.
  static std::unique_ptr<FfmpegDecoder> New(int out_rate, DecoderSignals signals);
  static Opened Open(FfmpegDecoder* decoder, const std::string& url, void* options, bool network);
  bool Refill();
  bool Convert(const AVFrame* frame);
  bool EnsureResampler(const AVFrame* frame);

  const ffmpeg::Decoding* av_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwrContext* swr_ = nullptr;
  std::unique_ptr<UserIo> io_;
  DecoderSignals signals_;
  int stream_ = -1;
  int out_rate_ = 44100;
  int rate_ = 0;
  int channels_ = 0;
  int64_t length_ = -1;
  double bitrate_kbps_ = 0;
  int64_t file_size_ = 0;
  int64_t start_pts_ = 0;  // where the sound starts, in the stream's time base
  // Where the container says the sound ends (an MP4's edit list, its sample table or iTunes'
  // gapless statement); frames past it are padding. Elsewhere what the decoder gives is played.
  std::optional<int64_t> end_pts_;
  std::atomic<int64_t> bytes_read_{0};
  // Conversion state: converted frames not yet read, and where the decoder is.
  std::vector<float> pending_;
  size_t pending_pos_ = 0;  // in floats
  int64_t discard_until_ = -1;
  int bad_packets_ = 0;
  bool draining_ = false;
  bool finished_ = false;
  int swr_format_ = -1, swr_rate_ = 0, swr_channels_ = 0;
};

}  // namespace pellar::bassimpl
