/*
 * Decodes and encodes still images through stb and turns its failures into Error values that carry
 * stb's reason. Each decoding entry checks the input length first because stb takes sizes as int.
 * Decode asks stb for four channels and flattens them to RGB over black, and EncodeJPEG collects
 * stb's output into a string through a callback.
 */
#include "lib/stb/image.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <climits>
#include <memory>

namespace pellar::stb {
namespace {

// stb reads lengths as int.
Status CheckLength(std::string_view bytes) {
  if (bytes.empty()) return Fail("could not decode image: no data");
  // Sizes above INT_MAX would wrap when cast to int for stb.
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return Fail("could not decode image: too large");
  return {};
}

const stbi_uc* Data(std::string_view bytes) {
  return reinterpret_cast<const stbi_uc*>(bytes.data());
}

std::string Reason() {
  // stb keeps the reason of its last failure; the pointer is null when none was set.
  const char* reason = stbi_failure_reason();
  return reason ? reason : "unknown format";
}

}  // namespace

Result<Size> Dimensions(std::string_view bytes) {
  if (Status ok = CheckLength(bytes); !ok) return std::unexpected(ok.error());
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(Data(bytes), static_cast<int>(bytes.size()), &width, &height,
                             &channels)) {
    return Fail("could not decode image: " + Reason());
  }
  return Size{width, height};
}

Result<Image> Decode(std::string_view bytes) {
  if (Status ok = CheckLength(bytes); !ok) return std::unexpected(ok.error());
  int width = 0, height = 0, channels = 0;
  // The pixels are freed by stbi_image_free on every return path.
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(Data(bytes), static_cast<int>(bytes.size()), &width, &height, &channels,
                            4),
      stbi_image_free);
  if (!pixels) return Fail("could not decode image: " + Reason());
  Image image{width, height, {}};
  // Multiplying as size_t keeps width * height from overflowing int.
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  image.rgb.resize(count * 3);
  const stbi_uc* in = pixels.get();
  uint8_t* out = image.rgb.data();
  for (size_t i = 0; i < count; ++i, in += 4, out += 3) {
    const unsigned alpha = in[3];
    // Each channel is scaled by alpha / 255 and rounded to nearest: channel 200 at alpha 128 gives
    // (25600 + 127) / 255 = 100, and alpha 255 leaves the channel as it was.
    for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>((in[c] * alpha + 127) / 255);
  }
  return image;
}

Result<std::string> EncodeJPEG(const Image& image, int quality) {
  // The buffer must hold exactly width * height * 3 bytes, because stb reads that many.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() != static_cast<size_t>(image.width) * image.height * 3) {
    return Fail("could not encode image: bad dimensions");
  }
  std::string out;
  // stb calls this for each piece of output, and the context is the string being built.
  auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<size_t>(size));
  };
  if (!stbi_write_jpg_to_func(append, &out, image.width, image.height, 3, image.rgb.data(),
                              quality)) {
    return Fail("could not encode image as JPEG");
  }
  return out;
}

}  // namespace pellar::stb
