#pragma once
// Still images through the stb decoders: JPEG, PNG, GIF (its first frame) and BMP read into
// 8-bit RGB pixels, and RGB pixels written as JPEG. Nobody else calls stbi_*.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.h"

namespace pellar::stb {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height pixels of 3 bytes, row after row
};

struct Size {
  int width = 0;
  int height = 0;
};

// The image's dimensions from its header alone; fails when the format is not one of the
// four or the header is damaged.
Result<Size> Dimensions(std::string_view bytes);

// Decodes the whole image. Transparent pixels are laid over black. The decoder's own reason
// is kept in the error ("could not decode image: bad huffman code").
Result<Image> Decode(std::string_view bytes);

// The pixels as a baseline JPEG of `quality` (1-100).
Result<std::string> EncodeJPEG(const Image& image, int quality);

}  // namespace pellar::stb
