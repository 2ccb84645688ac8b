#pragma once
// The audio properties a File reports: TagLib's figures where they hold, and FFmpeg's reading
// of the audio itself where TagLib's are missing or known to go wrong. Values that no file
// can hold (a damaged header's negative or gigahertz sample rate) read as 0, as for a file
// that has none.

#include <taglib/tfile.h>

#include <chrono>
#include <filesystem>

#include "lib/errors/error.h"
#include "lib/taglib/bounded_stream.h"

namespace pellar::tagreader {

struct AudioProperties {
  std::chrono::milliseconds length{0};
  int bitrate = 0;     // kilobits per second
  int samplerate = 0;  // hertz
};

// Which of TagLib's figures FFmpeg is asked to settle.
enum class Doubt {
  kNone,
  kLength,      // TagLib found no length
  kCodec,       // an MP4 stream TagLib cannot describe (AC-3, E-AC-3, FLAC, Opus): no rates
  kModule,      // a tracker module: no length, and FFmpeg's bitrate is that of the sound it renders
  kSamplerate,  // a low-rate AAC stream: SBR may play it at twice the rate the header says
};

struct TaglibReading {
  AudioProperties properties;
  Doubt doubt = Doubt::kNone;
};

// TagLib's figures for a file open through `stream` and what is doubtful about them. An MPEG
// stream without a Xing or VBRI header, whose length TagLib guesses from its first frame, is
// measured from its frame headers here (mpeg_frames.h), read straight from `stream`.
TaglibReading ReadTaglibProperties(TagLib::File& file, taglib::BoundedStream& stream);

// FFmpeg's figures for the best audio stream of the file at `path`, as `doubt` asks: for
// kLength and kModule the container's header, read on into the first packets only when it
// lacks the length or rate (a module's bitrate then being its file's size over its length);
// for kCodec the stream's own parameters (its rate and bitrate as its first packets give
// them); for kSamplerate the first packets decoded as well (SBR may show only there).
Result<AudioProperties> MeasureStream(const std::filesystem::path& path, Doubt doubt);

// The properties to report for the file at `path`: `taglib`'s, settled through
// MeasureStream where they are doubtful. Needs no lock.
AudioProperties Settle(const std::filesystem::path& path, const TaglibReading& taglib);

}  // namespace pellar::tagreader
