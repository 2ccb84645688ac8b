#pragma once
// Thumbnails of artwork images (JPEG, PNG, GIF, BMP, TIFF, WebP): decoded, scaled to an exact
// size with a Lanczos filter of support 3 (the aspect ratio is not kept) and written as JPEG.

#include <cstdint>
#include <string>
#include <string_view>

#include "artwork/decode_budget.h"
#include "lib/errors/error.h"

namespace pellar::artwork {

struct ThumbnailLimits {
  size_t max_bytes = 32 << 20;      // larger images are refused unread
  int64_t max_pixels = 50'000'000;  // larger dimensions are refused before decoding
  // What the images decoded at once may hold; the process's when null.
  DecodeBudget* budget = nullptr;
};

// The image as a `width` x `height` JPEG of `quality`, decoded within the budget: it waits
// for its share, and one that alone would need more than the budget is refused ("image of
// WxH pixels needs N MiB to decode, more than the M MiB of pictures decoded at once").
Result<std::string> MakeThumbnail(std::string_view image, int width, int height, int quality,
                                  const ThumbnailLimits& limits = {});

}  // namespace pellar::artwork
