/*
 * Accepts a file on disk when the start of its content carries a known audio signature, or else
 * when its lower-cased extension is in the set that needs no signature. Opening or reading
 * failures come back wrapped with the file's path.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include <unistd.h>

#include "filetype/filetype.h"
#include "lib/utils/local_file.h"

namespace pellar::filetype {

namespace {

// The file's first kHeadSize bytes, zeros past its end.
Result<std::array<std::uint8_t, kHeadSize>> ReadHead(const std::filesystem::path& path) {
  // Zero-filled, so any bytes a short file does not supply stay zero for the signature test.
  std::array<std::uint8_t, kHeadSize> head{};
  auto fd = utils::OpenRegularFile(path);
  if (!fd) return Fail(fd.error().wrap("could not open file " + path.string()));
  if (auto read = utils::ReadFullyAt(fd->get(), 0, head); !read)
    return Fail(read.error().wrap("could not read file"));
  return head;
}

}  // namespace

Status CheckSupported(const std::filesystem::path& path) {
  auto head = ReadHead(path);
  if (!head) return Fail(head.error());
  if (IsAudio(*head)) return {};
  // Only the file name's extension is used, lower-cased so that "TUNE.MOD" passes as "mod" against
  // the lower-case set.
  std::string ext(Extension(path.filename().string()));
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (SignaturelessExtensions().contains(ext)) return {};
  // Tagged kInvalidArgument, so a refused type can be told apart from a read failure.
  return Fail(std::string(kNotSupported), ErrorCode::kInvalidArgument);
}

}  // namespace pellar::filetype
