/*
 * Reads an image's format and stated pixel size from its first bytes without decoding or
 * allocating. ReadImageHeader picks one parser by the file's signature, and each parser reads
 * fields at fixed offsets through Bytes, which yields nullopt rather than reading past the end.
 * Sized then turns any missing field into a missing header, so a header cut short is refused as a
 * whole.
 */
#include "lib/ffmpeg/image_header.h"

#include <cstdlib>

namespace pellar::ffmpeg {
namespace {

// Bounds-checked little- and big-endian reads; nullopt past the end.
class Bytes {
 public:
  explicit Bytes(std::string_view bytes) : bytes_(bytes) {}

  // The at <= size test is needed because std::string_view::substr throws when its start lies past
  // the end.
  bool StartsWith(std::size_t at, std::string_view text) const {
    return at <= bytes_.size() && bytes_.substr(at).starts_with(text);
  }
  std::optional<std::uint32_t> Read(std::size_t at, int width, bool big_endian) const {
    // The check is ordered so that size - at cannot wrap around when at is beyond the end.
    if (at > bytes_.size() || bytes_.size() - at < static_cast<std::size_t>(width))
      return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
      // Big-endian takes bytes in order and little-endian takes them from the last one back. For
      // bytes 01 02 and width 2, that gives 0x0102 and 0x0201.
      const auto byte = static_cast<unsigned char>(bytes_[at + (big_endian ? i : width - 1 - i)]);
      value = value << 8 | byte;
    }
    return value;
  }
  std::optional<std::uint32_t> Le(std::size_t at, int width) const {
    return Read(at, width, false);
  }
  std::optional<std::uint32_t> Be(std::size_t at, int width) const { return Read(at, width, true); }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::string_view bytes_;
};

std::optional<ImageHeader> Sized(ImageFormat format, std::optional<std::int64_t> width,
                                 std::optional<std::int64_t> height) {
  if (!width || !height) return std::nullopt;
  return ImageHeader{format, *width, *height};
}

std::optional<ImageHeader> Png(const Bytes& b) {
  // IHDR follows the 8-byte signature and its 4-byte chunk length, and the big-endian width and
  // height sit at 16 and 20.
  if (!b.StartsWith(12, "IHDR")) return std::nullopt;
  return Sized(ImageFormat::kPng, b.Be(16, 4), b.Be(20, 4));
}

std::optional<ImageHeader> Gif(const Bytes& b) {
  // The GIF logical screen width and height are 16-bit little-endian values right after the 6-byte
  // signature.
  return Sized(ImageFormat::kGif, b.Le(6, 2), b.Le(8, 2));
}

std::optional<ImageHeader> Bmp(const Bytes& b) {
  // Offset 14 holds the size of the info header. A size of 12 selects the OS/2 layout, whose width
  // and height are 16 bits, and every other size is read with 32-bit fields.
  auto info_size = b.Le(14, 4);
  if (!info_size) return std::nullopt;
  if (*info_size == 12) return Sized(ImageFormat::kBmp, b.Le(18, 2), b.Le(20, 2));  // OS/2
  auto height = b.Le(22, 4);
  if (!height) return std::nullopt;
  // A negative height marks rows stored top down.
  return Sized(ImageFormat::kBmp, b.Le(18, 4), std::abs(static_cast<std::int32_t>(*height)));
}

// The frame header (SOFn) after any number of other segments.
std::optional<ImageHeader> Jpeg(const Bytes& b) {
  // Parsing starts after the two-byte start-of-image marker.
  std::size_t at = 2;
  for (;;) {
    auto marker = b.Be(at, 2);
    if (!marker || (*marker >> 8) != 0xFF) return std::nullopt;
    const unsigned code = *marker & 0xFF;
    if (code == 0xFF) {  // fill byte
      // Advancing by a single byte lets the next 0xFF be read as the start of the marker.
      ++at;
      continue;
    }
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {  // no length follows
      at += 2;
      continue;
    }
    if (code == 0xDA || code == 0xD9) return std::nullopt;  // the scan, yet no frame header
    // 0xC0 to 0xCF are frame headers except 0xC4, 0xC8 and 0xCC. In a frame header the length is
    // at +2, the precision at +4, the height at +5 and the width at +7.
    const bool frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
    if (frame) return Sized(ImageFormat::kJpeg, b.Be(at + 7, 2), b.Be(at + 5, 2));
    auto length = b.Be(at + 2, 2);
    // The length counts its own two bytes, and refusing anything below 2 guarantees that every
    // pass moves forward. For example, a segment at 2 with length 16 puts the next marker at 20.
    if (!length || *length < 2) return std::nullopt;
    at += 2 + *length;
  }
}

// ImageWidth (256) and ImageLength (257) of the first directory.
std::optional<ImageHeader> Tiff(const Bytes& b, bool big_endian) {
  // Offset 4 holds the offset of the first directory, which starts with a 2-byte entry count
  // followed by 12-byte entries.
  auto directory = b.Read(4, 4, big_endian);
  if (!directory) return std::nullopt;
  auto entries = b.Read(*directory, 2, big_endian);
  if (!entries) return std::nullopt;
  std::optional<std::int64_t> width, height;
  for (std::uint32_t i = 0; i < *entries; ++i) {
    const std::size_t entry = *directory + 2 + static_cast<std::size_t>(i) * 12;
    auto tag = b.Read(entry, 2, big_endian);
    auto type = b.Read(entry + 2, 2, big_endian);
    if (!tag || !type) return std::nullopt;
    if (*tag != 256 && *tag != 257) continue;
    std::optional<std::uint32_t> value;
    // The value field starts at entry+8 and a SHORT fills its first two bytes, so both byte orders
    // read it there. A tag of any other type refuses the header.
    if (*type == 3) value = b.Read(entry + 8, 2, big_endian);  // SHORT
    if (*type == 4) value = b.Read(entry + 8, 4, big_endian);  // LONG
    if (!value) return std::nullopt;
    (*tag == 256 ? width : height) = *value;
  }
  return Sized(ImageFormat::kTiff, width, height);
}

std::optional<ImageHeader> Webp(const Bytes& b) {
  auto plus_one = [](std::optional<std::uint32_t> v) -> std::optional<std::int64_t> {
    if (!v) return std::nullopt;
    return std::int64_t{*v} + 1;
  };
  if (b.StartsWith(12, "VP8 ")) {  // lossy: the key frame's start code, then the size
    if (!b.StartsWith(23, "\x9D\x01\x2A")) return std::nullopt;
    auto width = b.Le(26, 2), height = b.Le(28, 2);
    if (!width || !height) return std::nullopt;
    // The top two bits of each 16-bit field are masked off, leaving the 14-bit size.
    return ImageHeader{ImageFormat::kWebp, *width & 0x3FFF, *height & 0x3FFF};
  }
  if (b.StartsWith(12, "VP8L")) {  // lossless: 14 bits each, less one
    auto bits = b.Le(21, 4);
    if (!b.StartsWith(20, "\x2F") || !bits) return std::nullopt;
    // The low 14 bits hold width-1 and the next 14 hold height-1. For example, 99 and 49 give a
    // size of 100 x 50.
    return ImageHeader{ImageFormat::kWebp, (*bits & 0x3FFF) + 1, ((*bits >> 14) & 0x3FFF) + 1};
  }
  if (b.StartsWith(12, "VP8X"))  // extended: the canvas, 24 bits each, less one
    return Sized(ImageFormat::kWebp, plus_one(b.Le(24, 3)), plus_one(b.Le(27, 3)));
  return std::nullopt;
}

}  // namespace

std::optional<ImageHeader> ReadImageHeader(std::string_view bytes) {
  const Bytes b(bytes);
  if (b.StartsWith(0, "\x89PNG\r\n\x1A\n")) return Png(b);
  if (b.StartsWith(0, "GIF87a") || b.StartsWith(0, "GIF89a")) return Gif(b);
  if (b.StartsWith(0, "BM")) return Bmp(b);
  if (b.StartsWith(0, "\xFF\xD8")) return Jpeg(b);
  // The signature is built with an explicit length because it contains a NUL, where a plain
  // literal would end.
  if (b.StartsWith(0, std::string_view("II*\0", 4))) return Tiff(b, false);
  if (b.StartsWith(0, std::string_view("MM\0*", 4))) return Tiff(b, true);
  if (b.StartsWith(0, "RIFF") && b.StartsWith(8, "WEBP")) return Webp(b);
  return std::nullopt;
}

}  // namespace pellar::ffmpeg
