#pragma once
// The largest picture read from a local file.

#include <cstddef>

namespace pellar::utils {

// Pictures larger than this, embedded in the tags or beside the audio, count as no picture.
inline constexpr std::size_t kPictureCapacity = 20'480'000;

}  // namespace pellar::utils
