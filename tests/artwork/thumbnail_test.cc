#include "artwork/thumbnail.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>

#include "media_fixtures/media_fixtures.h"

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

// A still image made by ffmpeg: the left half red, the right half blue.
std::string MakeImage(const testing::TempDir& dir, const std::string& name, int w, int h) {
  const auto path = dir / name;
  const std::string filter = "color=red:s=" + std::to_string(w / 2) + "x" + std::to_string(h) +
                             "[a];color=blue:s=" + std::to_string(w - w / 2) + "x" +
                             std::to_string(h) + "[b];[a][b]hstack";
  EXPECT_TRUE(testing::Run("ffmpeg -v error -y -f lavfi -i '" + filter + "' -frames:v 1 " +
                           testing::Quote(path)));
  return testing::ReadFile(path);
}

TEST(ThumbnailTest, EveryFormatBecomesAnExact200SquareJpeg) {
  testing::TempDir dir;
  for (const char* name : {"a.png", "a.jpg", "a.gif", "a.bmp"}) {
    SCOPED_TRACE(name);
    const std::string image = MakeImage(dir, name, 640, 300);  // not square: stretched
    auto thumbnail = MakeThumbnail(image, 200, 200, 90);
    ASSERT_TRUE(thumbnail) << thumbnail.error().message();
    auto decoded = stb::Decode(*thumbnail);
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
  const std::vector<Case> cases = {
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
  stb::Image one{1, 1, {10, 200, 30}};
  stb::Image big = Resize(one, 200, 200);
  ASSERT_EQ(big.rgb.size(), 200u * 200 * 3);
  for (size_t i = 0; i < big.rgb.size(); i += 3) {
    ASSERT_EQ(big.rgb[i], 10);
    ASSERT_EQ(big.rgb[i + 1], 200);
    ASSERT_EQ(big.rgb[i + 2], 30);
  }
}

}  // namespace
}  // namespace pellar::artwork
