#pragma once
// The audio properties a File reports: TagLib's figures where they hold, and FFmpeg's reading
// of the audio itself where TagLib's are missing or known to go wrong. Values that no file
// can hold (a damaged header's negative or gigahertz sample rate) read as 0, as for a file
// that has none.

#include <taglib/tfile.h>

#include <chrono>
#include <filesystem>

#include "lib/errors/error.h"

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
  kFrames,      // an MP3 without a Xing or VBRI header: TagLib guessed from its first frame
  kSamplerate,  // a low-rate AAC stream: SBR may play it at twice the rate the header says
};

struct TaglibReading {
  AudioProperties properties;
  Doubt doubt = Doubt::kNone;
};

// TagLib's figures for an open file and what is doubtful about them; call under the tag
// reader's lock.
TaglibReading ReadTaglibProperties(const TagLib::File& file);

// FFmpeg's figures for the best audio stream of the file at `path`, as `doubt` asks: for
// kLength the container's header, read on into the first packets only when it lacks the
// length or rate; for kSamplerate the first packets decoded as well (SBR may show only
// there); for kFrames the length and average bitrate of an MPEG audio stream counted over
// all its frame headers (read, not decoded).
Result<AudioProperties> MeasureStream(const std::filesystem::path& path, Doubt doubt);

// The properties to report for the file at `path`: `taglib`'s, settled through
// MeasureStream where they are doubtful. Needs no lock.
AudioProperties Settle(const std::filesystem::path& path, const TaglibReading& taglib);

}  // namespace pellar::tagreader
