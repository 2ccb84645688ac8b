/*
 * Derives the length in milliseconds and the bitrate of a DSD stream from its rate, channel count
 * and per-channel sample count, clamping both into int.
 */
#include "lib/taglib/dsd_properties.h"

#include <algorithm>
#include <limits>

namespace pellar::taglib {

namespace {

int Clamp(std::uint64_t value) {
  return static_cast<int>(std::min<std::uint64_t>(value, std::numeric_limits<int>::max()));
}

}  // namespace

// The length is split into whole seconds plus the remainder so that sample_count * 1000 cannot
// overflow: 8467200 samples at 2822400 Hz give 3 * 1000 + 0 = 3000 ms, and 2 channels give 2822400
// * 2 / 1000 = 5644 kbit/s.
DsdProperties::DsdProperties(int sample_rate, int channels, std::uint64_t sample_count,
                             ReadStyle style)
    : AudioProperties(style),
      sample_rate_(sample_rate),
      channels_(channels),
      sample_count_(sample_count),
      length_ms_(sample_rate > 0 ? Clamp(sample_count / sample_rate * 1000 +
                                         sample_count % sample_rate * 1000 / sample_rate)
                                 : 0),
      bitrate_(Clamp(std::uint64_t(sample_rate) * channels / 1000)) {}

}  // namespace pellar::taglib
