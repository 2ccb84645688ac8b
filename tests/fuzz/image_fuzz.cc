// Feeds arbitrary bytes, as an artwork image, to the image header reader and FFmpeg's image
// decoders: a picture or an error, never a crash, and never a picture larger than the cap.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "lib/ffmpeg/image.h"
#include "lib/ffmpeg/image_header.h"
#include "media_fixtures/media_fixtures.h"

namespace {
constexpr std::int64_t kMaxPixels = 1 << 16;
}  // namespace

PELLAR_FUZZ_TARGET(Image)(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto header = pellar::ffmpeg::ReadImageHeader(bytes);
  if (!header || header->width <= 0 || header->height <= 0 || header->width > kMaxPixels ||
      header->height > kMaxPixels || header->width * header->height > kMaxPixels)
    return 0;
  auto image = pellar::ffmpeg::DecodeImage(bytes, header->format, kMaxPixels);
  if (image && static_cast<std::int64_t>(image->width) * image->height > kMaxPixels)
    __builtin_trap();
  return 0;
}

// Small images of every format the reader knows, as ffmpeg writes them.
std::vector<std::string> ImageSamples() {
  pellar::testing::TempDir dir;
  std::vector<std::string> samples;
  for (const char* name : {"a.jpg", "a.png", "a.gif", "a.bmp", "a.tiff", "a.webp"}) {
    const auto path = dir / name;
    if (pellar::testing::Run("ffmpeg -v error -y -f lavfi -i testsrc=s=24x16 -frames:v 1 " +
                             pellar::testing::Quote(path)))
      samples.push_back(pellar::testing::ReadFile(path));
  }
  return samples;
}
