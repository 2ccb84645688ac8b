#pragma once
// The gap of a switch, read from a captured mix: the first track plays a positive level, the
// second a negative one.

#include <cstdint>
#include <vector>

namespace pellar::bassimpl::testing {

// Silent frames between the last frame of the first level and the first of the second; -1
// when either is missing.
inline int64_t Gap(const std::vector<float>& mix) {
  int64_t last_a = -1, first_b = -1;
  for (size_t i = 0; i < mix.size() / 2; ++i) {
    if (mix[i * 2] > 0.1f) last_a = static_cast<int64_t>(i);
    if (mix[i * 2] < -0.1f && first_b < 0) first_b = static_cast<int64_t>(i);
  }
  return first_b < 0 || last_a < 0 ? -1 : first_b - last_a - 1;
}

}  // namespace pellar::bassimpl::testing
