#pragma once
// The process's resident memory, for tests that bound what some work holds at once.
//
//   const std::size_t before = testing::ResidentBytes();
//   ... the work ...
//   if (testing::kResidentMemoryTells) EXPECT_LT(testing::ResidentBytes(), before + bound);

#include <unistd.h>

#include <cstddef>
#include <fstream>

namespace pellar::testing {

// Whether the resident size tells what the code holds: the sanitizer's allocator keeps what is
// freed in a quarantine of its own, so there it does not, and only the release build checks it.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kResidentMemoryTells = false;
#else
inline constexpr bool kResidentMemoryTells = true;
#endif
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr bool kResidentMemoryTells = false;
#else
inline constexpr bool kResidentMemoryTells = true;
#endif

inline std::size_t ResidentBytes() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace pellar::testing
