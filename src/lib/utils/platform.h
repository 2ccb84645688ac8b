#pragma once
// The platform and architecture this build runs on, in the release service's words. The
// update download and "app.info" name them; nothing else may spell them.

#include <string>
#include <string_view>

namespace pellar::utils {

#if defined(_WIN32)
inline constexpr std::string_view kPlatform = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view kPlatform = "darwin";
#else
inline constexpr std::string_view kPlatform = "linux";
#endif

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kArch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kArch = "arm64";
#else
inline constexpr std::string_view kArch = "unknown";
#endif

// "<platform>/<arch>", as the release service's addresses end.
inline std::string PlatformPath() { return std::string(kPlatform) + "/" + std::string(kArch); }

}  // namespace pellar::utils
