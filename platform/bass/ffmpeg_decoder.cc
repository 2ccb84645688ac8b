#include "ffmpeg_decoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "lib/dynlib/library.h"
#include "lib/ffmpeg/library.h"

namespace pellar::bassimpl {
namespace {

constexpr int kIoBufferSize = 16384;
constexpr int kPlaylistLimit = 65536;        // bytes of a station's playlist that are read
constexpr int64_t kAnalyzeMicros = 1000000;  // of sound read ahead to learn the stream
constexpr int kMaxBadPackets = 100;  // in a row, before the data counts as ended  // the largest
                                     // read a user stream is asked for
constexpr auto kEmptyReadPause = std::chrono::milliseconds(2);
constexpr const char* kUserAgent = "Pellar";
constexpr const char* kNetworkTimeoutMicros = "10000000";
constexpr unsigned long long kMaxPriming = 1 << 16;  // frames; encoders prime with a few thousand

// FFmpeg would tell standard error about odd files and failed connections; the engine
// reports those through its error codes instead.
void QuietenFfmpegLog(const ffmpeg::Decoding& av) {
  static std::once_flag once;
  std::call_once(once, [&] { av.av_log_set_level(AV_LOG_FATAL); });
}

int InterruptRequested(void* opaque) {
  auto* abort = static_cast<const std::atomic<bool>*>(opaque);
  return abort && abort->load(std::memory_order_relaxed) ? 1 : 0;
}

// FFmpeg's error for a source that could not be opened, as the engine's code.
int OpenErrorCode(int err, bool network) {
  switch (err) {
    case AVERROR(ENOMEM):
      return BASS_ERROR_MEM;
    case AVERROR(ETIMEDOUT):
      return BASS_ERROR_TIMEOUT;
    case AVERROR_DECODER_NOT_FOUND:
      return BASS_ERROR_CODEC;
    case AVERROR_INVALIDDATA:
    case AVERROR_STREAM_NOT_FOUND:
    case AVERROR_EOF:
      return BASS_ERROR_FILEFORM;
    case AVERROR_PROTOCOL_NOT_FOUND:
      return network ? BASS_ERROR_SSL : BASS_ERROR_FILEOPEN;
    case AVERROR(ENOENT):
    case AVERROR(EACCES):
    case AVERROR(EISDIR):
    case AVERROR(ENOTDIR):
      return network ? BASS_ERROR_NONET : BASS_ERROR_FILEOPEN;
    default:
      return network ? BASS_ERROR_NONET : BASS_ERROR_FILEFORM;
  }
}

// The address FFmpeg is given for an http, https or icy address (any letter case; icy is
// read as http, which shoutcast servers speak); empty for every other scheme.
std::string NetworkAddress(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string scheme(url.substr(0, scheme_end));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (scheme == "icy") scheme = "http";
  if (scheme != "http" && scheme != "https") return {};
  return scheme + std::string(url.substr(scheme_end));
}

AVDictionary* NetworkOptions(const ffmpeg::Decoding& av) {
  AVDictionary* options = nullptr;
  av.av_dict_set(&options, "protocol_whitelist", "http,https,tcp,tls,crypto", 0);
  av.av_dict_set(&options, "user_agent", kUserAgent, 0);
  av.av_dict_set(&options, "rw_timeout", kNetworkTimeoutMicros, 0);
  av.av_dict_set(&options, "icy", "1", 0);
  return options;
}

// The start of what a network address serves, as text.
std::string FetchText(const ffmpeg::Decoding& av, const std::string& address,
                      DecoderSignals signals) {
  AVIOInterruptCB interrupt{&InterruptRequested, const_cast<std::atomic<bool>*>(signals.abort)};
  AVDictionary* options = NetworkOptions(av);
  AVIOContext* io = nullptr;
  int err = av.avio_open2(&io, address.c_str(), AVIO_FLAG_READ, &interrupt, &options);
  av.av_dict_free(&options);
  if (err < 0) return {};
  std::string text(kPlaylistLimit, '\0');
  int n = av.avio_read(io, reinterpret_cast<unsigned char*>(text.data()), kPlaylistLimit);
  av.avio_closep(&io);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

// The first network address that a .pls ("File1=...") or .m3u (one address a line) list names.
std::string FirstPlaylistEntry(std::string_view text) {
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
      line.remove_suffix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())))
      line.remove_prefix(1);
    if (line.empty() || line.front() == '#' || line.front() == '[') continue;
    if (auto equals = line.find('=');
        equals != std::string_view::npos && (line.starts_with("File") || line.starts_with("file")))
      line.remove_prefix(equals + 1);
    if (!NetworkAddress(line).empty()) return std::string(line);
  }
  return {};
}

// Whether FFmpeg read the input as MP4 (or QuickTime, 3GP): a container that states where
// each stream's sound ends.
bool IsMp4(const AVFormatContext& format) {
  return format.iformat && std::string_view(format.iformat->name).starts_with("mov,mp4");
}

// The gapless statement iTunes writes into an MP4 ("iTunSMPB": the encoder's priming, its
// padding and the frames of sound between, in hexadecimal); none when absent or malformed.
struct Gapless {
  int64_t priming = 0;
  int64_t frames = 0;
};
std::optional<Gapless> ITunesGapless(const ffmpeg::Decoding& av, const AVFormatContext& format) {
  const AVDictionaryEntry* entry = av.av_dict_get(format.metadata, "iTunSMPB", nullptr, 0);
  if (!entry || !entry->value) return std::nullopt;
  unsigned long long zero = 0, priming = 0, padding = 0, frames = 0;
  if (std::sscanf(entry->value, " %llx %llx %llx %llx", &zero, &priming, &padding, &frames) != 4 ||
      frames == 0 || priming > kMaxPriming || frames > INT32_MAX)
    return std::nullopt;
  return Gapless{static_cast<int64_t>(priming), static_cast<int64_t>(frames)};
}

// Whether the container trims the encoder's priming itself: an MP4 edit list that starts
// the sound after the first frame marks the frames before it to be discarded.
bool TrimsPriming(const ffmpeg::Decoding& av, const AVStream& stream) {
  const AVIndexEntry* first = av.avformat_index_get_entry(const_cast<AVStream*>(&stream), 0);
  return first && (first->timestamp < 0 || (first->flags & AVINDEX_DISCARD_FRAME));
}
}  // namespace

// Adapts a user stream's procedures to FFmpeg's I/O callbacks. A read that delivers nothing
// in time is tried again: while opening up to a time budget, afterwards until the channel
// is freed, the channel meanwhile stalling on its empty buffer.
class UserIo {
 public:
  UserIo(const UserSource& source, DecoderSignals signals) : source_(source), signals_(signals) {
    length_ = source.procs.length ? source.procs.length(source.user) : 0;
    deadline_ = std::chrono::steady_clock::now() + source.open_budget;
  }

  void OpenDone() { opening_ = false; }
  bool timed_out() const { return timed_out_; }
  QWORD length() const { return length_; }

  static int ReadPacket(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<UserIo*>(opaque);
    for (;;) {
      DWORD n = self->source_.procs.read(buf, static_cast<DWORD>(size), self->source_.user);

      if (n == BASS_FILEDATA_END) return AVERROR_EOF;
      if (n > 0) {
        if (self->signals_.starving) self->signals_.starving->store(false);
        int got = static_cast<int>(std::min<DWORD>(n, static_cast<DWORD>(size)));
        self->pos_ += got;
        return got;
      }
      if (InterruptRequested(const_cast<std::atomic<bool>*>(self->signals_.abort)))
        return AVERROR_EXIT;
      if (self->opening_ && std::chrono::steady_clock::now() >= self->deadline_) {
        self->timed_out_ = true;
        return AVERROR(ETIMEDOUT);
      }
      if (self->signals_.starving) self->signals_.starving->store(true);
      std::this_thread::sleep_for(kEmptyReadPause);
    }
  }

  static int64_t SeekTo(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<UserIo*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return self->length_ > 0 ? static_cast<int64_t>(self->length_) : -1;
    int64_t target = offset;
    if (whence == SEEK_CUR) target = self->pos_ + offset;
    if (whence == SEEK_END) {
      if (self->length_ == 0) return -1;
      target = static_cast<int64_t>(self->length_) + offset;
    }
    if (target < 0 || !self->source_.procs.seek ||
        !self->source_.procs.seek(static_cast<QWORD>(target), self->source_.user))
      return -1;
    self->pos_ = target;
    return target;
  }

 private:
  UserSource source_;
  DecoderSignals signals_;
  QWORD length_ = 0;
  int64_t pos_ = 0;
  bool opening_ = true;
  bool timed_out_ = false;
  std::chrono::steady_clock::time_point deadline_;
};

FfmpegDecoder::FfmpegDecoder(const ffmpeg::Decoding& av) : av_(&av) {}

FfmpegDecoder::~FfmpegDecoder() {
  av_->swr_free(&swr_);
  av_->av_packet_free(&packet_);
  av_->av_frame_free(&frame_);
  av_->avcodec_free_context(&codec_);
  if (format_) {
    AVIOContext* custom = io_ ? format_->pb : nullptr;
    av_->avformat_close_input(&format_);
    if (custom) {
      av_->av_freep(&custom->buffer);
      av_->avio_context_free(&custom);
    }
  }
}

std::unique_ptr<FfmpegDecoder> FfmpegDecoder::New(int out_rate, DecoderSignals signals) {
  auto av = dynlib::Loaded<ffmpeg::Decoding>();
  if (!av) return nullptr;
  QuietenFfmpegLog(**av);
  std::unique_ptr<FfmpegDecoder> decoder(new FfmpegDecoder(**av));
  decoder->out_rate_ = out_rate;
  decoder->signals_ = signals;
  return decoder;
}

FfmpegDecoder::Opened FfmpegDecoder::OpenFile(const std::string& path, int out_rate,
                                              DecoderSignals signals) {
  auto decoder = New(out_rate, signals);
  if (!decoder) return std::unexpected(BASS_ERROR_CODEC);
  const ffmpeg::Decoding& av = *decoder->av_;
  AVDictionary* options = nullptr;
  av.av_dict_set(&options, "protocol_whitelist", "file", 0);
  // The "file:" prefix keeps names such as "pipe:x" or "concat:a|b" from naming a protocol.
  auto opened = Open(decoder.get(), "file:" + path, &options, false);
  av.av_dict_free(&options);
  if (!opened) return opened;
  return decoder;
}

FfmpegDecoder::Opened FfmpegDecoder::OpenUrl(const std::string& url, int out_rate,
                                             DecoderSignals signals, bool follow_playlist) {
  std::string address = NetworkAddress(url);
  if (address.empty()) return std::unexpected(BASS_ERROR_FILEOPEN);
  auto decoder = New(out_rate, signals);
  if (!decoder) return std::unexpected(BASS_ERROR_CODEC);
  const ffmpeg::Decoding& av = *decoder->av_;
  AVDictionary* options = NetworkOptions(av);
  auto opened = Open(decoder.get(), address, &options, true);
  av.av_dict_free(&options);
  if (opened) return decoder;
  if (opened.error() != BASS_ERROR_FILEFORM || !follow_playlist) return opened;
  // Not audio: perhaps a radio station's playlist, whose first network entry is played.
  std::string entry = FirstPlaylistEntry(FetchText(av, address, signals));
  if (entry.empty()) return opened;
  return OpenUrl(entry, out_rate, signals, false);
}

FfmpegDecoder::Opened FfmpegDecoder::OpenUser(const UserSource& source, int out_rate,
                                              DecoderSignals signals) {
  auto decoder = New(out_rate, signals);
  if (!decoder) return std::unexpected(BASS_ERROR_CODEC);
  const ffmpeg::Decoding& av = *decoder->av_;
  decoder->io_ = std::make_unique<UserIo>(source, signals);
  if (decoder->io_->length() == 0) return std::unexpected(BASS_ERROR_FILEFORM);
  decoder->format_ = av.avformat_alloc_context();
  if (!decoder->format_) return std::unexpected(BASS_ERROR_MEM);
  auto* buffer = static_cast<unsigned char*>(av.av_malloc(kIoBufferSize));
  AVIOContext* pb = av.avio_alloc_context(buffer, kIoBufferSize, 0, decoder->io_.get(),
                                          &UserIo::ReadPacket, nullptr, &UserIo::SeekTo);
  if (!pb) {
    av.av_free(buffer);
    return std::unexpected(BASS_ERROR_MEM);
  }
  decoder->format_->pb = pb;
  decoder->format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  auto opened = Open(decoder.get(), "", nullptr, false);
  // A read that timed out while the stream was probed leaves FFmpeg's reader failed.
  if (decoder->io_->timed_out()) return std::unexpected(BASS_ERROR_TIMEOUT);
  if (!opened) return opened;
  decoder->io_->OpenDone();
  return decoder;
}

FfmpegDecoder::Opened FfmpegDecoder::Open(FfmpegDecoder* d, const std::string& url, void* options,
                                          bool network) {
  const ffmpeg::Decoding& av = *d->av_;
  if (!d->format_) d->format_ = av.avformat_alloc_context();
  if (!d->format_) return std::unexpected(BASS_ERROR_MEM);
  d->format_->interrupt_callback.callback = &InterruptRequested;
  d->format_->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(d->signals_.abort);
  d->format_->max_analyze_duration = kAnalyzeMicros;
  AVIOContext* custom = d->io_ ? d->format_->pb : nullptr;
  int err = av.avformat_open_input(&d->format_, url.c_str(), nullptr,
                                   static_cast<AVDictionary**>(options));
  if (err < 0) {
    // avformat_open_input frees the context on failure but leaves custom I/O to its owner.
    if (custom) {
      av.av_freep(&custom->buffer);
      av.avio_context_free(&custom);
    }
    return std::unexpected(OpenErrorCode(err, network));
  }
  if ((err = av.avformat_find_stream_info(d->format_, nullptr)) < 0)
    return std::unexpected(OpenErrorCode(err, network));
  const AVCodec* codec = nullptr;
  d->stream_ = av.av_find_best_stream(d->format_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (d->stream_ < 0) return std::unexpected(OpenErrorCode(d->stream_, network));
  AVStream* stream = d->format_->streams[d->stream_];
  for (unsigned i = 0; i < d->format_->nb_streams; ++i)
    if (static_cast<int>(i) != d->stream_) d->format_->streams[i]->discard = AVDISCARD_ALL;

  d->codec_ = av.avcodec_alloc_context3(codec);
  if (!d->codec_ || av.avcodec_parameters_to_context(d->codec_, stream->codecpar) < 0)
    return std::unexpected(BASS_ERROR_MEM);
  if (av.avcodec_open2(d->codec_, codec, nullptr) < 0) return std::unexpected(BASS_ERROR_CODEC);
  d->frame_ = av.av_frame_alloc();
  d->packet_ = av.av_packet_alloc();
  if (!d->frame_ || !d->packet_) return std::unexpected(BASS_ERROR_MEM);

  d->rate_ = stream->codecpar->sample_rate;
  d->channels_ = stream->codecpar->ch_layout.nb_channels;
  if (d->rate_ <= 0 || d->channels_ <= 0) return std::unexpected(BASS_ERROR_FILEFORM);
  // The decoder moves a frame's timestamp past the priming it trims.
  d->codec_->pkt_timebase = stream->time_base;
  d->start_pts_ = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
    d->length_ = av.av_rescale_q(stream->duration, stream->time_base, AVRational{1, d->rate_});
  else if (d->format_->duration != AV_NOPTS_VALUE && d->format_->duration > 0)
    d->length_ = av.av_rescale(d->format_->duration, d->rate_, AV_TIME_BASE);
  // Ogg counts Opus' pre-skip into the stream's duration; the decoder trims it.
  if (stream->codecpar->codec_id == AV_CODEC_ID_OPUS && d->length_ > 0 &&
      std::string_view(d->format_->iformat->name) == "ogg")
    d->length_ = std::max<int64_t>(0, d->length_ - stream->codecpar->initial_padding);
  if (IsMp4(*d->format_) && stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    // An MP4 stream ends where its edit list (or its sample table) says, before the padding
    // of the last frame; without an edit list, iTunes' gapless statement places the sound.
    d->end_pts_ = d->start_pts_ + stream->duration;
    if (auto gapless = ITunesGapless(av, *d->format_); gapless && !TrimsPriming(av, *stream)) {
      d->start_pts_ = av.av_rescale_q(gapless->priming, AVRational{1, d->rate_}, stream->time_base);
      d->end_pts_ = d->start_pts_ +
                    av.av_rescale_q(gapless->frames, AVRational{1, d->rate_}, stream->time_base);
    }
    d->length_ =
        av.av_rescale_q(*d->end_pts_ - d->start_pts_, stream->time_base, AVRational{1, d->rate_});
  }
  int64_t bit_rate = d->format_->bit_rate > 0 ? d->format_->bit_rate : stream->codecpar->bit_rate;
  d->bitrate_kbps_ = bit_rate > 0 ? static_cast<double>(bit_rate) / 1000.0 : 0;
  if (d->format_->pb) {
    int64_t size = av.avio_size(d->format_->pb);
    d->file_size_ = size > 0 ? size : 0;
    d->bytes_read_ = d->format_->pb->pos;
  }
  return nullptr;
}

bool FfmpegDecoder::EnsureResampler(const AVFrame* frame) {
  if (swr_ && frame->format == swr_format_ && frame->sample_rate == swr_rate_ &&
      frame->ch_layout.nb_channels == swr_channels_)
    return true;
  av_->swr_free(&swr_);
  AVChannelLayout in_layout;
  if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_->av_channel_layout_default(&in_layout, frame->ch_layout.nb_channels);
  else if (av_->av_channel_layout_copy(&in_layout, &frame->ch_layout) < 0)
    return false;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  int err = av_->swr_alloc_set_opts2(&swr_, &stereo, AV_SAMPLE_FMT_FLT, out_rate_, &in_layout,
                                     static_cast<AVSampleFormat>(frame->format), frame->sample_rate,
                                     0, nullptr);
  av_->av_channel_layout_uninit(&in_layout);
  if (err < 0 || av_->swr_init(swr_) < 0) {
    av_->swr_free(&swr_);
    return false;
  }
  swr_format_ = frame->format;
  swr_rate_ = frame->sample_rate;
  swr_channels_ = frame->ch_layout.nb_channels;
  return true;
}

// Converts one decoded frame into pending_, dropping what lies before a seek target and,
// where the container places the sound (end_pts_), what lies outside it.
bool FfmpegDecoder::Convert(const AVFrame* frame) {
  int skip = 0;
  int in = frame->nb_samples;
  const int64_t pts = frame->best_effort_timestamp;
  const AVRational time_base = format_->streams[stream_]->time_base;
  const AVRational samples{1, frame->sample_rate};
  const int64_t first =
      pts == AV_NOPTS_VALUE ? 0 : av_->av_rescale_q(pts - start_pts_, time_base, samples);
  if (discard_until_ >= 0) {
    if (pts != AV_NOPTS_VALUE) {
      if (first + frame->nb_samples <= discard_until_) return false;
      skip = static_cast<int>(std::max<int64_t>(0, discard_until_ - first));
    }
    discard_until_ = -1;
  }
  if (end_pts_ && pts != AV_NOPTS_VALUE) {
    const int64_t end = av_->av_rescale_q(*end_pts_ - start_pts_, time_base, samples);
    skip = static_cast<int>(std::min<int64_t>(std::max<int64_t>(skip, -first), in));
    in = static_cast<int>(std::clamp<int64_t>(end - first, 0, in));
  }
  if (!EnsureResampler(frame)) return false;
  const uint8_t* planes[AV_NUM_DATA_POINTERS] = {};
  auto format = static_cast<AVSampleFormat>(frame->format);
  int bytes = av_->av_get_bytes_per_sample(format);
  bool planar = av_->av_sample_fmt_is_planar(format);
  int count = planar ? frame->ch_layout.nb_channels : 1;
  int stride = planar ? bytes : bytes * frame->ch_layout.nb_channels;
  for (int i = 0; i < count && i < AV_NUM_DATA_POINTERS; ++i)
    planes[i] = frame->extended_data[i] + static_cast<ptrdiff_t>(skip) * stride;
  in -= skip;
  if (in <= 0) return false;
  int capacity = av_->swr_get_out_samples(swr_, in);
  if (capacity <= 0) return false;
  pending_.resize(static_cast<size_t>(capacity) * 2);
  auto* out = reinterpret_cast<uint8_t*>(pending_.data());
  int n = av_->swr_convert(swr_, &out, capacity, planes, in);
  pending_.resize(n > 0 ? static_cast<size_t>(n) * 2 : 0);
  pending_pos_ = 0;
  return n > 0;
}

bool FfmpegDecoder::Refill() {
  while (!finished_) {
    int err = av_->avcodec_receive_frame(codec_, frame_);
    if (err == 0) {
      bad_packets_ = 0;
      bool converted = Convert(frame_);
      av_->av_frame_unref(frame_);
      if (converted) return true;
      continue;
    }
    if (err != AVERROR(EAGAIN) && err != AVERROR_EOF && ++bad_packets_ < kMaxBadPackets)
      continue;                    // a damaged packet: skip it
    if (err != AVERROR(EAGAIN)) {  // drained, or a decoder failure: the data ends here
      finished_ = true;
      if (swr_) {  // the resampler's last few frames
        int capacity = av_->swr_get_out_samples(swr_, 0);
        if (capacity > 0) {
          pending_.resize(static_cast<size_t>(capacity) * 2);
          auto* out = reinterpret_cast<uint8_t*>(pending_.data());
          int n = av_->swr_convert(swr_, &out, capacity, nullptr, 0);
          pending_.resize(n > 0 ? static_cast<size_t>(n) * 2 : 0);
          pending_pos_ = 0;
          return n > 0;
        }
      }
      return false;
    }
    if (draining_) continue;
    err = av_->av_read_frame(format_, packet_);
    if (err < 0) {  // end of input or a read failure: let the decoder give what it holds
      draining_ = true;
      av_->avcodec_send_packet(codec_, nullptr);
      continue;
    }
    if (packet_->stream_index == stream_) av_->avcodec_send_packet(codec_, packet_);
    av_->av_packet_unref(packet_);
  }
  return false;
}

int FfmpegDecoder::Read(float* out, int max_frames) {
  int done = 0;
  while (done < max_frames) {
    if (pending_pos_ >= pending_.size() && !Refill()) break;
    size_t take =
        std::min(pending_.size() - pending_pos_, static_cast<size_t>(max_frames - done) * 2);
    std::memcpy(out + static_cast<size_t>(done) * 2, pending_.data() + pending_pos_,
                take * sizeof(float));
    pending_pos_ += take;
    done += static_cast<int>(take / 2);
  }
  // How far into the file the input has fetched (the reader's position, not its total: probing
  // reads some bytes twice).
  if (format_->pb && format_->pb->pos > bytes_read_.load(std::memory_order_relaxed))
    bytes_read_.store(format_->pb->pos, std::memory_order_relaxed);
  return done;
}

bool FfmpegDecoder::Seek(int64_t frame) {
  AVStream* stream = format_->streams[stream_];
  int64_t ts = av_->av_rescale_q(frame, AVRational{1, rate_}, stream->time_base) + start_pts_;
  if (av_->av_seek_frame(format_, stream_, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
      av_->avformat_seek_file(format_, stream_, INT64_MIN, ts, ts, 0) < 0)
    return false;
  av_->avcodec_flush_buffers(codec_);
  av_->swr_free(&swr_);
  pending_.clear();
  pending_pos_ = 0;
  draining_ = finished_ = false;
  discard_until_ = frame;
  return true;
}

}  // namespace pellar::bassimpl
