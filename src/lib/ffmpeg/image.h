#pragma once
// Still images through FFmpeg's image codecs and libswscale: decoded into 8-bit RGB pixels,
// resampled, and written as JPEG. Nobody else calls the image codecs or sws_*.
//
//   auto header = ReadImageHeader(bytes);          // lib/ffmpeg/image_header.h
//   if (!header || header->width * header->height > cap) ...refuse unread...
//   auto pixels = DecodeImage(bytes, header->format, cap);
//   auto jpeg = EncodeJpeg(Resize(*pixels, 200, 200).value(), 90);
//   // or, costing only the decoder's picture (DecodeCost):
//   auto small = DecodeImageResized(bytes, *header, cap, 200, 200);

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.h"
#include "lib/ffmpeg/image_header.h"

namespace pellar::ffmpeg {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height pixels of 3 bytes, row after row
};

// The first picture of `bytes`, which hold an image of `format`. Transparent pixels are laid
// over black. A picture of more than `max_pixels` is refused before its pixels are allocated,
// whatever its header said. The decoder's reason is kept ("could not decode image: ...").
Result<Image> DecodeImage(std::string_view bytes, ImageFormat format, std::int64_t max_pixels);

// The first picture of `bytes` resampled to exactly `width` x `height` as it leaves the decoder
// (a Lanczos filter of support 3; the aspect ratio is not kept), so the picture at its own size
// is never converted or copied: what it costs is the decoder's picture, at most DecodeCost. A
// JPEG at least twice the size asked for is decoded at a half, a quarter or an eighth of its
// size. Transparent pixels are laid over black; `max_pixels` and errors as DecodeImage.
Result<Image> DecodeImageResized(std::string_view bytes, const ImageHeader& header,
                                 std::int64_t max_pixels, int width, int height);

// The most bytes DecodeImageResized of an image of `header` holds at once, the decoder's
// picture and its own buffers.
std::int64_t DecodeCost(const ImageHeader& header, int width, int height);

// The pixels resampled to exactly `width` x `height` (the aspect ratio is not kept) with a
// Lanczos filter of support 3.
Result<Image> Resize(const Image& image, int width, int height);

// The pixels as a baseline JPEG; `quality` 1-100 maps onto FFmpeg's quantiser scale.
Result<std::string> EncodeJpeg(const Image& image, int quality);

}  // namespace pellar::ffmpeg
