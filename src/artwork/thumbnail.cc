#include "artwork/thumbnail.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace pellar::artwork {
namespace {

constexpr double kSupport = 3;

double Sinc(double x) {
  if (x == 0) return 1;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double Lanczos(double x) { return std::abs(x) < kSupport ? Sinc(x) * Sinc(x / kSupport) : 0; }

// The source samples and weights of each output sample along one axis.
struct Taps {
  std::vector<int> first;  // per output: the first source index
  std::vector<int> count;  // per output: how many weights
  std::vector<std::vector<double>> weights;
};

Taps MakeTaps(int in, int out) {
  Taps taps;
  const double scale = static_cast<double>(in) / out;
  const double stretch = std::max(scale, 1.0);  // widen the filter when shrinking
  const double radius = kSupport * stretch;
  for (int o = 0; o < out; ++o) {
    const double center = (o + 0.5) * scale;
    const int lo = std::max(0, static_cast<int>(std::floor(center - radius)));
    const int hi = std::min(in - 1, static_cast<int>(std::ceil(center + radius)));
    std::vector<double> w;
    double sum = 0;
    for (int i = lo; i <= hi; ++i) {
      const double weight = Lanczos((i + 0.5 - center) / stretch);
      w.push_back(weight);
      sum += weight;
    }
    if (sum != 0)
      for (double& weight : w) weight /= sum;
    taps.first.push_back(lo);
    taps.count.push_back(static_cast<int>(w.size()));
    taps.weights.push_back(std::move(w));
  }
  return taps;
}

uint8_t Clamp(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

stb::Image Resize(const stb::Image& image, int width, int height) {
  const Taps across = MakeTaps(image.width, width);
  const Taps down = MakeTaps(image.height, height);
  // Rows first, into `width` columns of every source row, then the columns.
  std::vector<double> rows(static_cast<size_t>(width) * image.height * 3);
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* in = image.rgb.data() + static_cast<size_t>(y) * image.width * 3;
    double* out = rows.data() + static_cast<size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      double r = 0, g = 0, b = 0;
      for (int k = 0; k < across.count[x]; ++k) {
        const uint8_t* p = in + static_cast<size_t>(across.first[x] + k) * 3;
        const double w = across.weights[x][k];
        r += p[0] * w, g += p[1] * w, b += p[2] * w;
      }
      out[x * 3] = r, out[x * 3 + 1] = g, out[x * 3 + 2] = b;
    }
  }
  stb::Image result{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    uint8_t* out = result.rgb.data() + static_cast<size_t>(y) * width * 3;
    for (int x = 0; x < width * 3; ++x) {
      double v = 0;
      for (int k = 0; k < down.count[y]; ++k)
        v += rows[static_cast<size_t>(down.first[y] + k) * width * 3 + x] * down.weights[y][k];
      out[x] = Clamp(v);
    }
  }
  return result;
}

Result<std::string> MakeThumbnail(std::string_view image, int width, int height, int quality,
                                  const ThumbnailLimits& limits) {
  if (image.size() > limits.max_bytes) {
    return Fail("image of " + std::to_string(image.size()) + " bytes is too large",
                ErrorCode::kInvalidArgument);
  }
  auto size = stb::Dimensions(image);
  if (!size) return std::unexpected(size.error());
  if (size->width <= 0 || size->height <= 0 ||
      static_cast<int64_t>(size->width) * size->height > limits.max_pixels) {
    return Fail("image of " + std::to_string(size->width) + "x" + std::to_string(size->height) +
                    " pixels is too large",
                ErrorCode::kInvalidArgument);
  }
  auto decoded = stb::Decode(image);
  if (!decoded) return std::unexpected(decoded.error());
  return stb::EncodeJPEG(Resize(*decoded, width, height), quality);
}

}  // namespace pellar::artwork
