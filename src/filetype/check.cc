#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "filetype/filetype.h"

namespace pellar::filetype {

namespace {

// The file's first kHeadSize bytes, zeros past its end.
Result<std::array<std::uint8_t, kHeadSize>> ReadHead(const std::filesystem::path& path) {
  std::array<std::uint8_t, kHeadSize> head{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(std::string("could not open file: ") + std::strerror(errno));
  in.read(reinterpret_cast<char*>(head.data()), head.size());
  if (in.bad()) return Fail("could not read file");
  return head;
}

}  // namespace

Status CheckSupported(const std::filesystem::path& path) {
  auto head = ReadHead(path);
  if (!head) return Fail(head.error());
  if (IsAudio(*head)) return {};
  std::string ext(Extension(path.filename().string()));
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (SignaturelessExtensions().contains(ext)) return {};
  return Fail("file type is not supported", ErrorCode::kInvalidArgument);
}

}  // namespace pellar::filetype
