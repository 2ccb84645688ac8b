/*
 * Makes a thumbnail in stages: the byte size is checked, then the header's dimensions, then the
 * decode cost. The image is decoded and scaled while a budget share is held, and encoded after the
 * share is released.
 */
#include "artwork/thumbnail.h"

#include "lib/ffmpeg/image.h"
#include "lib/ffmpeg/image_header.h"

namespace pellar::artwork {

Result<std::string> MakeThumbnail(std::string_view image, int width, int height, int quality,
                                  const ThumbnailLimits& limits) {
  if (image.size() > limits.max_bytes) {
    return Fail("image of " + std::to_string(image.size()) + " bytes is too large",
                ErrorCode::kInvalidArgument);
  }
  // The size the header declares is checked before a decoder sees the image, so a small
  // file cannot make one allocate for a huge picture; the decoder enforces the cap as well.
  auto header = ffmpeg::ReadImageHeader(image);
  if (!header) return Fail("could not decode image: unknown format");
  // Each side and their product must be within max_pixels: 8000x8000 is 64 million and is refused
  // under the default of 50 million.
  if (header->width <= 0 || header->height <= 0 || header->width > limits.max_pixels ||
      header->height > limits.max_pixels || header->width * header->height > limits.max_pixels) {
    return Fail("image of " + std::to_string(header->width) + "x" + std::to_string(header->height) +
                    " pixels is too large",
                ErrorCode::kInvalidArgument);
  }
  DecodeBudget& budget = limits.budget ? *limits.budget : DecodeBudget::Process();
  const std::int64_t cost = ffmpeg::DecodeCost(*header, width, height);
  // The cost is refused here rather than passed to Take, which would clamp it to the budget and
  // let the decode exceed it.
  if (cost > budget.bytes()) {
    return Fail("image of " + std::to_string(header->width) + "x" + std::to_string(header->height) +
                    " pixels needs " + std::to_string(cost >> 20) +
                    " MiB to decode, more than the " + std::to_string(budget.bytes() >> 20) +
                    " MiB of pictures decoded at once",
                ErrorCode::kInvalidArgument);
  }
  Result<ffmpeg::Image> scaled = [&] {
    // The share lives only inside this lambda, so the budget is returned before JPEG encoding
    // starts.
    const DecodeBudget::Share share = budget.Take(cost);
    return ffmpeg::DecodeImageResized(image, *header, limits.max_pixels, width, height);
  }();
  if (!scaled) return std::unexpected(scaled.error());
  return ffmpeg::EncodeJpeg(*scaled, quality);
}

}  // namespace pellar::artwork
