#pragma once
// The length and bitrate of an MPEG audio stream (Layers I-III of MPEG-1, 2 and 2.5) that has
// no Xing, Info or VBRI header, read from its frame headers. A stream whose frames all have one
// bitrate is measured from its size, reading a few kilobytes at four places; only a stream of
// varying bitrates is read to its end (or as far as its source lets it), counting every frame.

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/errors/error.h"
#include "tagreader/audio_properties.h"

namespace pellar::tagreader {

// Bytes of a file by position: the frame reader's only way into the file.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to out.size() bytes from `offset`; fewer only at the end of the file or on a failure.
  virtual std::size_t ReadAt(std::int64_t offset, std::span<char> out) = 0;
};

// Bytes read at each of the four sample points: some dozens of frames of any layer and rate.
inline constexpr std::size_t kMpegSampleBytes = 16 << 10;
// Bytes read at once while every frame is counted.
inline constexpr std::size_t kMpegCountBytes = 64 << 10;

// The frames between `begin` (where the first one starts) and `end` (where the last one
// ends: before any tag at the end of the file). Their headers are read at the start and at a
// quarter, half and three quarters of the way: when all have one bitrate, layer and rate, the
// length is the stream's size at that bitrate, within one frame of the frames' own count;
// otherwise every frame is counted, and when the source's reads end early (its read budget
// spent) the frames counted are carried over the rest at their rate. Fails when no run of frames
// starts near `begin`.
Result<AudioProperties> MeasureMpegFrames(ByteSource& source, std::int64_t begin, std::int64_t end);

}  // namespace pellar::tagreader
