#include "artwork/thumbnail.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "artwork/decode_budget.h"
#include "artwork/find_in_dir.h"
#include "lib/ffmpeg/image.h"
#include "media_fixtures/media_fixtures.h"
#include "tagreader/tag_reader.h"
#include "testing/resident_memory.h"

namespace pellar::artwork {
namespace {

// A BMP header that claims `width` x `height` pixels and holds none of them.
std::string BmpHeader(int32_t width, int32_t height) {
  std::string bmp(54, '\0');
  auto put32 = [&bmp](size_t at, uint32_t v) { std::memcpy(&bmp[at], &v, 4); };
  bmp[0] = 'B', bmp[1] = 'M';
  put32(2, 54), put32(10, 54), put32(14, 40);
  put32(18, static_cast<uint32_t>(width)), put32(22, static_cast<uint32_t>(height));
  bmp[26] = 1, bmp[28] = 24;
  return bmp;
}

// A still image made by ffmpeg, with its encoder arguments: the left half red, the right half
// blue.
std::string MakeImage(const testing::TempDir& dir, const std::string& name, int w, int h,
                      const std::string& args = "") {
  const auto path = dir / name;
  const std::string filter = "color=red:s=" + std::to_string(w / 2) + "x" + std::to_string(h) +
                             "[a];color=blue:s=" + std::to_string(w - w / 2) + "x" +
                             std::to_string(h) + "[b];[a][b]hstack";
  EXPECT_TRUE(testing::Run("ffmpeg -v error -y -f lavfi -i '" + filter + "' -frames:v 1 " + args +
                           " " + testing::Quote(path)));
  return testing::ReadFile(path);
}

// The same BMP stored top down: its rows in the other order under a negative height.
std::string TopDown(const std::string& bmp) {
  int32_t width = 0, height = 0;
  uint32_t offset = 0;
  uint16_t bits = 0;
  std::memcpy(&offset, &bmp[10], 4), std::memcpy(&width, &bmp[18], 4);
  std::memcpy(&height, &bmp[22], 4), std::memcpy(&bits, &bmp[28], 2);
  const size_t row = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
  std::string flipped = bmp.substr(0, offset);
  for (int32_t y = height - 1; y >= 0; --y) flipped += bmp.substr(offset + y * row, row);
  const int32_t top_down = -height;
  std::memcpy(&flipped[22], &top_down, 4);
  return flipped;
}

// A lossy WebP wrapped in an extended header whose canvas claims a single pixel: the header
// says less than the picture holds.
std::string UnderstatedWebp(const std::string& webp) {
  auto le32 = [](uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  };
  const std::string body = "WEBPVP8X" + le32(10) + std::string(10, '\0') + webp.substr(12);
  return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

// A big-endian ("MM") uncompressed RGB TIFF of 4x2 pixels, as Mac programs write them: the
// left half red, the right half blue.
std::string BigEndianTiff() {
  std::string tiff("MM\0*\0\0\0\x08", 8);
  auto be16 = [&tiff](unsigned v) { tiff += {char(v >> 8), char(v & 0xFF)}; };
  auto be32 = [&](unsigned v) { be16(v >> 16), be16(v & 0xFFFF); };
  const unsigned kPixels = 8 + 2 + 9 * 12 + 4 + 6;  // after the directory and BitsPerSample
  be16(9);
  // tag, type, count, value: SHORT values sit in the first two bytes of the field.
  auto entry = [&](unsigned tag, unsigned type, unsigned count, unsigned value) {
    be16(tag), be16(type), be32(count);
    type == 3 && count == 1 ? (be16(value), be16(0)) : be32(value);
  };
  entry(256, 3, 1, 4);            // ImageWidth
  entry(257, 3, 1, 2);            // ImageLength
  entry(258, 3, 3, kPixels - 6);  // BitsPerSample: 8, 8, 8 below
  entry(259, 3, 1, 1);            // no compression
  entry(262, 3, 1, 2);            // RGB
  entry(273, 4, 1, kPixels);      // StripOffsets
  entry(277, 3, 1, 3);            // SamplesPerPixel
  entry(278, 3, 1, 2);            // RowsPerStrip
  entry(279, 4, 1, 4 * 2 * 3);    // StripByteCounts
  be32(0);                        // no further directory
  be16(8), be16(8), be16(8);
  for (int row = 0; row < 2; ++row) tiff += std::string("\xFF\0\0\xFF\0\0\0\0\xFF\0\0\xFF", 12);
  return tiff;
}

// Decodes a thumbnail and checks it is 200x200 with red at the left and blue at the right.
void ExpectRedThenBlue(const std::string& jpeg) {
  auto decoded = ffmpeg::DecodeImage(jpeg, ffmpeg::ImageFormat::kJpeg, 1 << 20);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->width, 200);
  EXPECT_EQ(decoded->height, 200);
  // The halves stay where they were: red at the left, blue at the right.
  const uint8_t* left = &decoded->rgb[(100 * 200 + 20) * 3];
  const uint8_t* right = &decoded->rgb[(100 * 200 + 180) * 3];
  EXPECT_GT(left[0], 200);
  EXPECT_LT(left[2], 60);
  EXPECT_LT(right[0], 60);
  EXPECT_GT(right[2], 200);
}

TEST(ThumbnailTest, EveryFormatBecomesAnExact200SquareJpeg) {
  testing::TempDir dir;
  const std::pair<const char*, const char*> kImages[] = {
      {"a.png", ""},
      {"a.jpg", ""},
      {"a.gif", ""},
      {"a.bmp", ""},
      {"a.tiff", ""},
      {"packbits.tiff", "-compression_algo packbits"},
      {"lzw.tiff", "-compression_algo lzw"},
      {"deflate.tiff", "-compression_algo deflate"},
      {"lossy.webp", ""},
      {"lossless.webp", "-c:v libwebp -lossless 1"},
      {"alpha.webp", "-pix_fmt yuva420p"},
  };
  for (auto [name, args] : kImages) {
    SCOPED_TRACE(name);
    const std::string image = MakeImage(dir, name, 640, 300, args);  // not square: stretched
    auto thumbnail = MakeThumbnail(image, 200, 200, 90);
    ASSERT_TRUE(thumbnail) << thumbnail.error().message();
    ExpectRedThenBlue(*thumbnail);
  }
  const std::pair<const char*, std::string> kCrafted[] = {
      {"big-endian tiff", BigEndianTiff()},
      {"top-down bmp", TopDown(MakeImage(dir, "bottom-up.bmp", 640, 300))},
  };
  for (const auto& [name, image] : kCrafted) {
    SCOPED_TRACE(name);
    auto thumbnail = MakeThumbnail(image, 200, 200, 90);
    ASSERT_TRUE(thumbnail) << thumbnail.error().message();
    ExpectRedThenBlue(*thumbnail);
  }
}

// A cover's transparent pixels show black, whatever colour they hide.
TEST(ThumbnailTest, TransparentPixelsAreLaidOverBlack) {
  testing::TempDir dir;
  const auto path = dir / "half-transparent.png";
  ASSERT_TRUE(
      testing::Run("ffmpeg -v error -y -f lavfi -i 'color=red@0:s=32x64,format=rgba[a];"
                   "color=blue:s=32x64,format=rgba[b];[a][b]hstack' -frames:v 1 " +
                   testing::Quote(path)));
  auto thumbnail = MakeThumbnail(testing::ReadFile(path), 200, 200, 90);
  ASSERT_TRUE(thumbnail) << thumbnail.error().message();
  auto decoded = ffmpeg::DecodeImage(*thumbnail, ffmpeg::ImageFormat::kJpeg, 1 << 20);
  ASSERT_TRUE(decoded) << decoded.error().message();
  const uint8_t* left = &decoded->rgb[(100 * 200 + 20) * 3];
  const uint8_t* right = &decoded->rgb[(100 * 200 + 180) * 3];
  for (int c = 0; c < 3; ++c) EXPECT_LT(left[c], 30) << "channel " << c;
  EXPECT_LT(right[0], 60);
  EXPECT_GT(right[2], 200);
}

// TIFF and WebP covers as collections hold them: embedded by ffmpeg or metaflac, and beside the
// audio files in the folder.
TEST(ThumbnailTest, TiffAndWebpCoversEmbeddedAndInTheFolder) {
  struct Case {
    const char* name;
    const char* image;  // made by ffmpeg
    const char* embed;  // the command that puts it into the audio file; none: a folder cover
  };
  const Case cases[] = {
      {"tiff in an ID3v2 tag", "cover.tiff",
       "ffmpeg -v error -y -i tone.mp3 -i cover.tiff -map 0 -map 1 -c copy "
       "-disposition:v attached_pic -id3v2_version 3 song.mp3"},
      {"tiff in a FLAC picture", "cover.tiff",
       "cp tone.flac song.flac && metaflac "
       "--import-picture-from='3|image/tiff||64x32x24|cover.tiff' "
       "song.flac"},
      {"webp in a FLAC picture", "cover.webp",
       "cp tone.flac song.flac && metaflac "
       "--import-picture-from='3|image/webp||64x32x24|cover.webp' "
       "song.flac"},
      {"tiff in the folder", "cover.tif", nullptr},
      {"webp in the folder", "folder.webp", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string image = MakeImage(dir, c.image, 64, 32);
    ASSERT_TRUE(testing::Run("cd " + testing::Quote(dir.path()) +
                             " && ffmpeg -v error -f lavfi -i sine=d=1 tone.mp3 tone.flac"));
    std::string cover;
    if (c.embed) {
      ASSERT_TRUE(testing::Run("cd " + testing::Quote(dir.path()) + " && " + c.embed));
      std::filesystem::remove(dir / c.image);
      const auto song =
          std::string(c.embed).find("song.mp3") != std::string::npos ? "song.mp3" : "song.flac";
      auto file = tagreader::File::Read(dir / song);
      ASSERT_TRUE(file) << file.error().message();
      cover = file->Artwork();
      EXPECT_EQ(cover, image);
    } else {
      const auto found = FindInDir(dir.path());
      EXPECT_EQ(found, dir / c.image);
      cover = testing::ReadFile(found);
    }
    auto thumbnail = MakeThumbnail(cover, 200, 200, 90);
    ASSERT_TRUE(thumbnail) << thumbnail.error().message();
    ExpectRedThenBlue(*thumbnail);
  }
}

TEST(ThumbnailTest, ImagesThatAreTooLargeOrBrokenAreRefused) {
  struct Case {
    const char* name;
    std::string image;
    ThumbnailLimits limits;
    const char* error_part;
  };
  testing::TempDir dir;
  const std::string png = MakeImage(dir, "a.png", 64, 64);
  // Its header claims one pixel, its picture holds 4096: the decoder itself keeps the cap.
  const std::string understated = UnderstatedWebp(MakeImage(dir, "a.webp", 64, 64));
  ASSERT_TRUE(MakeThumbnail(understated, 200, 200, 90)) << "decodes within the cap";
  const std::vector<Case> cases = {
      {"a header that claims less than the picture",
       understated,
       {.max_pixels = 1000},
       "could not decode image"},
      {"pixels above the cap", BmpHeader(20000, 20000), {}, "20000x20000 pixels is too large"},
      {"bytes above the cap", std::string(2000, 'x'), {.max_bytes = 1000}, "too large"},
      {"not an image", "this is no image", {}, "could not decode image"},
      {"empty", "", {}, "could not decode image"},
      {"a cut PNG", png.substr(0, png.size() / 2), {}, "could not decode image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto thumbnail = MakeThumbnail(c.image, 200, 200, 90, c.limits);
    ASSERT_FALSE(thumbnail);
    EXPECT_NE(thumbnail.error().message().find(c.error_part), std::string::npos)
        << thumbnail.error().message();
  }
}

// The most memory the process has held so far, in KiB.
long PeakKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(ThumbnailTest, ADeclaredSizeAboveTheCapIsRefusedBeforeDecoding) {
  // 20000x20000 pixels would take 1.2 GB once decoded; the header alone says so.
  const long before = PeakKiB();
  for (const int side : {20000, 30000}) {
    SCOPED_TRACE(side);
    auto thumbnail = MakeThumbnail(BmpHeader(side, side), 200, 200, 90);
    ASSERT_FALSE(thumbnail);
    EXPECT_NE(thumbnail.error().message().find("too large"), std::string::npos)
        << thumbnail.error().message();
  }
  EXPECT_LT(PeakKiB() - before, 64 << 10) << "the pixels were decoded";
}

TEST(ThumbnailTest, EnlargingASinglePixelFillsTheSquare) {
  ffmpeg::Image one{1, 1, {10, 200, 30}};
  auto resized = ffmpeg::Resize(one, 200, 200);
  ASSERT_TRUE(resized) << resized.error().message();
  const ffmpeg::Image& big = *resized;
  ASSERT_EQ(big.rgb.size(), 200u * 200 * 3);
  for (size_t i = 0; i < big.rgb.size(); i += 3) {
    ASSERT_EQ(big.rgb[i], 10);
    ASSERT_EQ(big.rgb[i + 1], 200);
    ASSERT_EQ(big.rgb[i + 2], 30);
  }
}

// 32 large covers asked for at once decode a few at a time within the budget, and every one is
// made; the memory they held at once stays under the budget and a margin.
TEST(ThumbnailTest, CoversAskedForAtOnceDecodeWithinTheBudget) {
  testing::TempDir dir;
  const std::string cover = MakeImage(dir, "big.png", 3000, 3000);
  const std::int64_t cost = ffmpeg::DecodeCost(*ffmpeg::ReadImageHeader(cover), 200, 200);
  DecodeBudget budget(2 * cost);  // two at once
  constexpr int kCovers = 32;
  std::atomic<int> made = 0;
  std::atomic<std::int64_t> peak = 0;
  const auto before = static_cast<std::int64_t>(testing::ResidentBytes());
  {
    std::atomic<bool> done = false;
    std::jthread sampler([&] {
      while (!done) {
        peak = std::max(peak.load(), static_cast<std::int64_t>(testing::ResidentBytes()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    std::vector<std::jthread> askers;
    for (int i = 0; i < kCovers; ++i)
      askers.emplace_back([&] {
        auto thumbnail = MakeThumbnail(cover, 200, 200, 90, {.budget = &budget});
        if (!thumbnail) return ADD_FAILURE() << thumbnail.error().message();
        ExpectRedThenBlue(*thumbnail);
        ++made;
      });
    askers.clear();
    done = true;
  }
  EXPECT_EQ(made, kCovers);
  // Each decoded at 3000x3000 RGB would be 27 MB; all at once, 864 MB.
  if (testing::kResidentMemoryTells) {
    EXPECT_LT(peak - before, budget.bytes() + (64 << 20))
        << (peak - before) / (1 << 20) << " MiB above the size before";
  }
}

// A cover whose decoding alone would exceed the budget: a JPEG is decoded at a fraction of its
// size and made, a PNG, which cannot be, is refused with the reason.
TEST(ThumbnailTest, ACoverAboveTheBudgetIsScaledWhileDecodingOrRefused) {
  testing::TempDir dir;
  DecodeBudget budget(8 << 20);
  const std::string jpeg = MakeImage(dir, "big.jpg", 3000, 2000);
  auto made = MakeThumbnail(jpeg, 200, 200, 90, {.budget = &budget});
  ASSERT_TRUE(made) << made.error().message();
  ExpectRedThenBlue(*made);
  auto refused =
      MakeThumbnail(MakeImage(dir, "big.png", 3000, 2000), 200, 200, 90, {.budget = &budget});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().rfind("image of 3000x2000 pixels needs ", 0), 0u)
      << refused.error().message();
  EXPECT_NE(refused.error().message().find(" MiB to decode, more than the 8 MiB of pictures "
                                           "decoded at once"),
            std::string::npos)
      << refused.error().message();
}

}  // namespace
}  // namespace pellar::artwork
