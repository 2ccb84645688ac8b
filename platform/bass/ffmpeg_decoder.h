#pragma once
// The engine's only contact with FFmpeg: opens a local file, an internet address or a
// callback-fed stream, decodes its first audio stream and converts it to interleaved stereo
// float at the output rate. Seeks are sample-exact for formats with exact timestamps.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "bass.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace pellar::bassimpl {

// Flags a decoder shares with the channel that owns it.
struct DecoderSignals {
  const std::atomic<bool>* abort = nullptr;  // set when the channel is freed: blocking I/O ends
  std::atomic<bool>* starving = nullptr;     // set while a user stream delivers nothing
};

// A callback-fed source: the procedures and the user pointer they get.
struct UserSource {
  BASS_FILEPROCS procs{};
  void* user = nullptr;
  std::chrono::milliseconds open_budget{10000};  // how long opening retries empty reads
};

class UserIo;

class Decoder {
 public:
  using Opened = std::expected<std::unique_ptr<Decoder>, int>;  // error: the engine's code

  static Opened OpenFile(const std::string& path, int out_rate, DecoderSignals signals);
  // http, https, or icy (read as http); every other scheme is refused. With follow_playlist,
  // an address that serves a .pls or .m3u list plays the list's first network address.
  static Opened OpenUrl(const std::string& url, int out_rate, DecoderSignals signals,
                        bool follow_playlist);
  static Opened OpenUser(const UserSource& source, int out_rate, DecoderSignals signals);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  int sample_rate() const { return rate_; }
  int channels() const { return channels_; }
  int64_t length_frames() const { return length_; }  // -1 when unknown
  double bitrate_kbps() const { return bitrate_kbps_; }
  int64_t file_size() const { return file_size_; }  // 0 when unknown
  int64_t bytes_read() const { return bytes_read_.load(std::memory_order_relaxed); }  // fetched

  // Up to max_frames stereo frames at the output rate; 0 once the data has ended.
  int Read(float* out, int max_frames);
  // The next Read starts exactly at `frame` (native rate); false when the source cannot seek.
  bool Seek(int64_t frame);

 private:
  Decoder() = default;
  static Opened Open(Decoder* decoder, const std::string& url, void* options, bool network);
  bool Refill();
  bool Convert(const AVFrame* frame);
  bool EnsureResampler(const AVFrame* frame);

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
  int64_t start_pts_ = 0;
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
