/*
 * Opens a local file for FFmpeg's demuxers through a custom AVIOContext. Its callbacks read
 * through File, which tracks the read position and draws every read from a ReadBudget: an
 * exhausted byte allowance reads as end of file, and once time runs out the interrupt callback
 * stops FFmpeg's calls. Input owns the File, the I/O context, the format context and the packet,
 * and Free releases them in a fixed order. A moved-from Input holds only nulls.
 */
#include "lib/ffmpeg/input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "lib/ffmpeg/error.h"
#include "lib/ffmpeg/library.h"
#include "lib/utils/local_file.h"

namespace pellar::ffmpeg {

namespace {

constexpr int kIoBufferSize = 64 * 1024;

}  // namespace

// The open file FFmpeg reads, and how much it may still read.
struct Input::File {
  File(utils::FileDescriptor file, int64_t size)
      : fd(std::move(file)),
        size(size),
        budget(utils::ExaminationBytes(fd.get()), utils::kExaminationTime) {}
  utils::FileDescriptor fd;
  int64_t size;
  int64_t position = 0;
  utils::ReadBudget budget;

  static int Read(void* opaque, uint8_t* buffer, int size) {
    auto* f = static_cast<File*>(opaque);
    // Take grants at most the asked size. A grant of 0 is reported as end of file, so FFmpeg stops
    // as it would on a short file rather than failing.
    const size_t wanted = f->budget.Take(static_cast<size_t>(size));
    if (wanted == 0) return AVERROR_EOF;
    auto n = utils::ReadFullyAt(f->fd.get(), f->position, std::span(buffer, wanted));
    if (!n) return AVERROR(EIO);
    if (*n == 0) return AVERROR_EOF;
    f->position += static_cast<int64_t>(*n);
    return static_cast<int>(*n);
  }
  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* f = static_cast<File*>(opaque);
    // AVSEEK_FORCE is a flag bit, masked off so that only the mode is compared.
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE:
        // AVSEEK_SIZE asks for the size without moving and gets the size from fstat, which is 0
        // when fstat failed.
        return f->size;
      case SEEK_SET:
        break;
      case SEEK_CUR:
        offset += f->position;
        break;
      case SEEK_END:
        offset += f->size;
        break;
      default:
        return AVERROR(EINVAL);
    }
    // Only negative offsets are refused. A position past the end makes the next Read get 0 bytes
    // and return end of file.
    if (offset < 0) return AVERROR(EINVAL);
    return f->position = offset;
  }
  // Ends every call of FFmpeg once the budget's time is up.
  static int Interrupted(void* opaque) {
    return static_cast<File*>(opaque)->budget.OutOfTime() ? 1 : 0;
  }
};

Result<Input> Input::Open(const std::filesystem::path& path, const char* format_name) {
  auto loaded = dynlib::Loaded<Demuxing>();
  if (!loaded) return std::unexpected(loaded.error().wrap("could not open " + path.string()));
  const Demuxing& av = **loaded;
  QuietenLog();
  const AVInputFormat* forced = nullptr;
  // An unknown format name fails before the file is opened.
  if (format_name && !(forced = av.av_find_input_format(format_name)))
    return Fail(std::string("could not open ") + path.string() + ": no format " + format_name);
  auto fd = utils::OpenRegularFile(path);
  if (!fd) return std::unexpected(fd.error().wrap("could not open " + path.string()));
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) st.st_size = 0;
  Input input;  // frees what it holds on every way out
  input.av_ = &av;
  input.file_ = std::make_unique<File>(std::move(*fd), st.st_size);
  input.packet_ = av.av_packet_alloc();
  // If avio_alloc_context fails, the buffer is freed here because nothing else owns it. If
  // av_malloc fails, io_ stays null and the check below fails.
  auto* buffer = static_cast<unsigned char*>(av.av_malloc(kIoBufferSize));
  if (buffer) {
    input.io_ = av.avio_alloc_context(buffer, kIoBufferSize, 0, input.file_.get(), &File::Read,
                                      nullptr, &File::Seek);
    if (!input.io_) av.av_free(buffer);
  }
  input.format_ = av.avformat_alloc_context();
  if (!input.packet_ || !input.io_ || !input.format_)
    return Fail("could not open " + path.string() + ": out of memory");
  input.format_->pb = input.io_;
  // The custom I/O flag keeps avformat_close_input from closing the context, so Free releases it.
  input.format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  input.format_->interrupt_callback = {&File::Interrupted, input.file_.get()};
  // The name only helps FFmpeg guess the format by its extension; nothing opens it.
  int code = av.avformat_open_input(&input.format_, path.c_str(), forced, nullptr);
  // On this path the returned error leaves input to be destroyed, and its Free releases what was
  // allocated.
  if (code < 0) return std::unexpected(ErrorOf(code).wrap("could not open " + path.string()));
  return input;
}

// av_ is copied and not cleared. The source's Free then calls FFmpeg's free functions only on
// nulls, and they leave nulls untouched.
Input::Input(Input&& other) noexcept
    : av_(other.av_),
      file_(std::move(other.file_)),
      io_(std::exchange(other.io_, nullptr)),
      format_(std::exchange(other.format_, nullptr)),
      packet_(std::exchange(other.packet_, nullptr)) {}

Input& Input::operator=(Input&& other) noexcept {
  if (this != &other) {
    // Releasing what this Input holds before taking over keeps the old resources from leaking.
    Free();
    av_ = other.av_;
    file_ = std::move(other.file_);
    io_ = std::exchange(other.io_, nullptr);
    format_ = std::exchange(other.format_, nullptr);
    packet_ = std::exchange(other.packet_, nullptr);
  }
  return *this;
}

Input::~Input() { Free(); }

void Input::Free() {
  if (av_) {
    // The packet and format context go first, then the I/O buffer and its context, which the
    // format context used until it was closed.
    av_->av_packet_free(&packet_);
    // A failed avformat_open_input has freed the context already and left it null.
    av_->avformat_close_input(&format_);
    // The buffer is freed through io_->buffer rather than the pointer allocated in Open, because
    // FFmpeg may replace the buffer while reading.
    if (io_) av_->av_freep(&io_->buffer);
    av_->avio_context_free(&io_);
  }
  file_.reset();
}

bool Input::BudgetExhausted() const { return file_ && file_->budget.Exhausted(); }

std::int64_t Input::Size() const {
  // avio_size reaches File::Seek with AVSEEK_SIZE, so this is the fstat size. An error or negative
  // value becomes 0.
  std::int64_t size = format_->pb ? av_->avio_size(format_->pb) : 0;
  return size > 0 ? size : 0;
}

Status Input::FindStreamInfo() {
  if (auto ok = Check(av_->avformat_find_stream_info(format_, nullptr)); !ok)
    return std::unexpected(ok.error().wrap("could not read the stream parameters"));
  return {};
}

Result<AVStream*> Input::BestAudioStream() const {
  // The two -1 arguments let FFmpeg consider every stream. A negative index means it found none or
  // could not rank them, and the loop then falls back to the first audio stream.
  int index = av_->av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index >= 0) return format_->streams[index];
  for (unsigned i = 0; i < format_->nb_streams; ++i)
    if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return format_->streams[i];
  return std::unexpected(ErrorOf(index).wrap("no audio stream"));
}

AudioHeader Input::Describe(const AVStream& stream) const {
  AudioHeader header;
  // To the nearest millisecond, as TagLib's own lengths are.
  auto milliseconds = [this](std::int64_t ts, AVRational time_base) {
    return std::chrono::milliseconds(
        av_->av_rescale_q_rnd(ts, time_base, AVRational{1, 1000}, AV_ROUND_NEAR_INF));
  };
  if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0)
    header.length = milliseconds(stream.duration, stream.time_base);
  else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
    header.length = milliseconds(format_->duration, AVRational{1, AV_TIME_BASE});
  // The file's rate is taken when positive, else the stream's, and a negative stream rate ends as
  // 0.
  header.bit_rate = format_->bit_rate > 0 ? format_->bit_rate : stream.codecpar->bit_rate;
  if (header.bit_rate < 0) header.bit_rate = 0;
  header.stream_bit_rate = std::max<std::int64_t>(0, stream.codecpar->bit_rate);
  header.sample_rate = stream.codecpar->sample_rate;
  return header;
}

Result<const AVPacket*> Input::ReadPacket() {
  // Unreferencing the previous packet frees its data, which is why a returned packet is valid only
  // until the next call.
  av_->av_packet_unref(packet_);
  int code = av_->av_read_frame(format_, packet_);
  if (code == AVERROR_EOF) return nullptr;
  if (code < 0) return std::unexpected(ErrorOf(code).wrap("could not read a packet"));
  return packet_;
}

}  // namespace pellar::ffmpeg
