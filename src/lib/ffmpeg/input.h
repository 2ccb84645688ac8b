#pragma once
// One local media file opened for demuxing (RAII owner of AVFormatContext and the packet it
// reads into). Nothing is decoded here; FindStreamInfo may decode a few frames inside FFmpeg.
// FFmpeg reads the file through this class, within the examination budget of its header
// (lib/utils/local_file.h): past it, the file reads as ended, and past its time every call
// fails. Only regular files open.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "lib/errors/error.h"

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
struct AVStream;

namespace pellar::ffmpeg {

struct Demuxing;

// What a container states of one of its audio streams; 0 where it states nothing.
struct AudioHeader {
  std::chrono::milliseconds length{0};  // the stream's duration, else the file's; rounded
  std::int64_t bit_rate = 0;            // bits per second: the file's, else the stream's
  std::int64_t stream_bit_rate = 0;     // bits per second: the stream's own
  int sample_rate = 0;                  // hertz
};

class Input {
 public:
  // Opens the file at `path` and reads its container header, in the format FFmpeg names
  // `format` ("mp3"), or in the one FFmpeg finds when that is null. No FFmpeg protocol is
  // used, whatever the name holds ("concat:", "pipe:" and the like name none). FFmpeg is
  // loaded by the first call; without it every call fails ("could not load ...").
  static Result<Input> Open(const std::filesystem::path& path, const char* format = nullptr);

  Input(Input&& other) noexcept;
  Input& operator=(Input&& other) noexcept;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input();

  AVFormatContext* get() const { return format_; }

  // The file's size in bytes; 0 when unknown.
  std::int64_t Size() const;
  // Reads ahead as far as FFmpeg needs to learn the streams' parameters and durations.
  Status FindStreamInfo();
  // The stream FFmpeg ranks first among the audio streams, or the first one while FFmpeg
  // knows too little to rank them (before FindStreamInfo); fails when there is none.
  Result<AVStream*> BestAudioStream() const;
  // The container's statements of `stream`, one of this input's.
  AudioHeader Describe(const AVStream& stream) const;
  // The next packet of any stream, valid until the next call; null at the end of the input.
  Result<const AVPacket*> ReadPacket();
  // Whether FFmpeg ran into the end of the read budget (a figure read since may be short).
  bool BudgetExhausted() const;

  struct File;

 private:
  Input() = default;
  void Free();

  const Demuxing* av_ = nullptr;
  std::unique_ptr<File> file_;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVPacket* packet_ = nullptr;
};

}  // namespace pellar::ffmpeg
