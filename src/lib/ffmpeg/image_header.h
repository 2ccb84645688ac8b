#pragma once
// The format and declared size of a still image, read from its first bytes alone: enough to
// refuse an image before a decoder allocates anything for it.

#include <cstdint>
#include <optional>
#include <string_view>

namespace pellar::ffmpeg {

enum class ImageFormat { kJpeg, kPng, kGif, kBmp, kTiff, kWebp };

struct ImageHeader {
  ImageFormat format;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// The header of a JPEG, PNG, GIF (its logical screen), BMP, TIFF (its first image) or WebP
// image; nullopt for any other bytes or a header cut short.
std::optional<ImageHeader> ReadImageHeader(std::string_view bytes);

}  // namespace pellar::ffmpeg
