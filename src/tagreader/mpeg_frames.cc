#include "tagreader/mpeg_frames.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>

namespace pellar::tagreader {
namespace {

struct FrameHeader {
  int version = 0;     // 0: MPEG-2.5, 2: MPEG-2, 3: MPEG-1 (the header's own bits)
  int layer = 0;       // 1-3
  int bitrate = 0;     // kilobits per second
  int samplerate = 0;  // hertz
  int samples = 0;     // per frame
  int bytes = 0;       // of the whole frame

  // Frames of one stream share all but the bitrate.
  bool SameStream(const FrameHeader& other) const {
    return version == other.version && layer == other.layer && samplerate == other.samplerate;
  }
};

// Kilobits per second by bitrate index 1-14: MPEG-1 layers I-III, then MPEG-2 and 2.5 layer I
// and layers II-III.
constexpr std::array<std::array<int, 14>, 5> kBitrates = {{
    {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
}};
constexpr std::array<int, 3> kMpeg1Rates = {44100, 48000, 32000};

// The header in the four bytes at `p`; nullopt for anything that is not one (free-format
// streams included: their frames have no size in the header).
std::optional<FrameHeader> ParseHeader(const unsigned char* p) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return std::nullopt;
  FrameHeader h;
  h.version = (p[1] >> 3) & 3;
  const int layer_bits = (p[1] >> 1) & 3;
  const int bitrate_index = p[2] >> 4;
  const int rate_index = (p[2] >> 2) & 3;
  const int padding = (p[2] >> 1) & 1;
  if (h.version == 1 || layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 ||
      rate_index == 3 || (p[3] & 3) == 2) {
    return std::nullopt;
  }
  h.layer = 4 - layer_bits;
  const bool mpeg1 = h.version == 3;
  const int table = mpeg1 ? h.layer - 1 : (h.layer == 1 ? 3 : 4);
  h.bitrate = kBitrates[table][bitrate_index - 1];
  h.samplerate = kMpeg1Rates[rate_index] >> (mpeg1 ? 0 : h.version == 2 ? 1 : 2);
  h.samples = h.layer == 1 ? 384 : (h.layer == 3 && !mpeg1) ? 576 : 1152;
  const int bits_per_ms = h.bitrate;  // kilobits per second
  if (h.layer == 1)
    h.bytes = (12 * bits_per_ms * 1000 / h.samplerate + padding) * 4;
  else
    h.bytes = h.samples / 8 * bits_per_ms * 1000 / h.samplerate + padding;
  return h;
}

// The run of frames that starts first in `window` (at least three frames in a row, or fewer
// that end exactly where the stream ends): where it starts, its first frame, and whether all
// its frames have that frame's bitrate.
struct Run {
  std::size_t start = 0;
  FrameHeader first;
  bool one_bitrate = true;
};

std::optional<Run> FindRun(std::span<const unsigned char> window, bool window_ends_stream) {
  for (std::size_t i = 0; i + 4 <= window.size(); ++i) {
    auto first = ParseHeader(&window[i]);
    if (!first) continue;
    Run run{i, *first};
    int frames = 0;
    std::size_t at = i;
    while (at + 4 <= window.size()) {
      auto next = ParseHeader(&window[at]);
      if (!next || !next->SameStream(*first)) break;
      ++frames;
      if (next->bitrate != first->bitrate) run.one_bitrate = false;
      at += next->bytes;
    }
    if (frames >= 3 || (window_ends_stream && at == window.size())) return run;
  }
  return std::nullopt;
}

// Reads every frame header from `at` to `end`, resynchronising past damaged bytes; bytes that
// hold no frame for kMpegCountBytes end the stream there (a file padded with zeros, or one
// whose audio ends long before its size says). Reads that end before `end` (the source's read
// budget spent) end the count, and the frames counted are carried over the rest at their rate.
AudioProperties CountFrames(ByteSource& source, std::int64_t at, std::int64_t end,
                            const FrameHeader& first) {
  const std::int64_t start = at;
  bool reads_ended = false;
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kMpegCountBytes);
  std::int64_t buffer_start = 0;
  std::size_t buffer_size = 0;
  // The four bytes at `offset`, read into the buffer when they are not there yet.
  auto header_at = [&](std::int64_t offset) -> const unsigned char* {
    if (offset < buffer_start ||
        offset + 4 > buffer_start + static_cast<std::int64_t>(buffer_size)) {
      const auto want = static_cast<std::size_t>(
          std::min<std::int64_t>(static_cast<std::int64_t>(kMpegCountBytes), end - offset));
      buffer_start = offset;
      buffer_size = source.ReadAt(offset, std::span(reinterpret_cast<char*>(buffer.get()), want));
      if (buffer_size < 4) {
        reads_ended = true;
        return nullptr;
      }
    }
    return &buffer[static_cast<std::size_t>(offset - buffer_start)];
  };
  std::int64_t samples = 0, bytes = 0, last_frame_end = at;
  while (at + 4 <= end) {
    const unsigned char* p = header_at(at);
    if (!p) break;
    auto header = ParseHeader(p);
    if (!header || !header->SameStream(first)) {
      if (at - last_frame_end >= static_cast<std::int64_t>(kMpegCountBytes)) break;
      ++at;  // damaged or foreign bytes: look for the next frame
      continue;
    }
    if (at + header->bytes > end) break;  // a frame cut short by the end of the file
    samples += header->samples;
    bytes += header->bytes;
    at += header->bytes;
    last_frame_end = at;
  }
  if (reads_ended && last_frame_end > start && end > last_frame_end) {
    const double whole =
        static_cast<double>(end - start) / static_cast<double>(last_frame_end - start);
    samples = static_cast<std::int64_t>(static_cast<double>(samples) * whole);
    bytes = static_cast<std::int64_t>(static_cast<double>(bytes) * whole);
  }
  AudioProperties figures;
  figures.samplerate = first.samplerate;
  figures.length = std::chrono::milliseconds(samples * 1000 / first.samplerate);
  if (figures.length.count() > 0)
    figures.bitrate = static_cast<int>(bytes * 8 / figures.length.count());
  return figures;
}

}  // namespace

Result<AudioProperties> MeasureMpegFrames(ByteSource& source, std::int64_t begin,
                                          std::int64_t end) {
  if (begin < 0 || end <= begin) return Fail("no MPEG audio frames");
  const std::int64_t span = end - begin;
  // Read into without being zeroed first: only the bytes read are looked at.
  const auto window = std::make_unique_for_overwrite<unsigned char[]>(kMpegSampleBytes);
  std::optional<FrameHeader> first;
  std::int64_t first_at = begin;
  bool one_bitrate = true;
  for (int point = 0; point < 4 && one_bitrate; ++point) {
    const std::int64_t at = begin + span * point / 4;
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kMpegSampleBytes, end - at));
    const std::size_t got =
        source.ReadAt(at, std::span(reinterpret_cast<char*>(window.get()), want));
    auto run = FindRun(std::span<const unsigned char>(window.get(), got),
                       at + static_cast<std::int64_t>(got) == end);
    if (!run) {
      if (point == 0) return Fail("no MPEG audio frames");
      one_bitrate = false;  // nothing to compare with here: count them
      break;
    }
    if (point == 0) {
      first = run->first;
      first_at = at + static_cast<std::int64_t>(run->start);
    }
    if (!run->one_bitrate || run->first.bitrate != first->bitrate ||
        !run->first.SameStream(*first)) {
      one_bitrate = false;
    }
  }
  if (!one_bitrate) return CountFrames(source, first_at, end, *first);

  // Frames of one bitrate: their average size gives the length (padding bits included).
  AudioProperties figures;
  figures.samplerate = first->samplerate;
  figures.bitrate = first->bitrate;
  figures.length = std::chrono::milliseconds((end - first_at) * 8 / first->bitrate);
  return figures;
}

}  // namespace pellar::tagreader
