#pragma once
// Thumbnails of artwork images (JPEG, PNG, GIF, BMP, TIFF, WebP): decoded, scaled to an exact
// size with a Lanczos filter of support 3 (the aspect ratio is not kept) and written as JPEG.

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace pellar::artwork {

struct ThumbnailLimits {
  size_t max_bytes = 32 << 20;      // larger images are refused unread
  int64_t max_pixels = 50'000'000;  // larger dimensions are refused before decoding
};

// The image as a `width` x `height` JPEG of `quality`.
Result<std::string> MakeThumbnail(std::string_view image, int width, int height, int quality,
                                  const ThumbnailLimits& limits = {});

}  // namespace pellar::artwork
