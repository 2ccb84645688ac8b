#pragma once
// What a channel reads its sound from: a source decoded to interleaved stereo float at the
// output rate. FFmpeg decodes most formats; MIDI files are rendered by FluidSynth.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>

#include "bass.h"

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

class Decoder {
 public:
  using Opened = std::expected<std::unique_ptr<Decoder>, int>;  // error: the engine's code

  virtual ~Decoder() = default;
  virtual int sample_rate() const = 0;
  virtual int channels() const = 0;
  virtual int64_t length_frames() const = 0;  // -1 when unknown
  virtual double bitrate_kbps() const = 0;
  virtual int64_t file_size() const = 0;   // 0 when unknown
  virtual int64_t bytes_read() const = 0;  // fetched so far

  // Up to max_frames stereo frames at the output rate; 0 once the data has ended.
  virtual int Read(float* out, int max_frames) = 0;
  // The next Read starts exactly at `frame` (native rate); false when the source cannot seek.
  virtual bool Seek(int64_t frame) = 0;
};

}  // namespace pellar::bassimpl
