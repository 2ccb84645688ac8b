/*
 * Makes random session ids and the File chunk source. Prepare checks the type and records the
 * size, Open holds a descriptor, and Chunk reads the current chunk at its offset.
 */
#include "upload/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "filetype/filetype.h"
#include "lib/utils/local_file.h"

namespace pellar::upload {
std::string NewUUID() {
  // Each thread seeds its own generator once; two 64-bit draws fill the 16 bytes.
  thread_local std::mt19937_64 random{std::random_device{}()};
  uint8_t bytes[16];
  for (int i = 0; i < 16; i += 8) {
    const uint64_t r = random();
    std::memcpy(bytes + i, &r, 8);
  }
  bytes[6] = (bytes[6] & 0x0f) | 0x40;  // version 4
  bytes[8] = (bytes[8] & 0x3f) | 0x80;  // RFC 4122 variant
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += {kDigits[bytes[i] >> 4], kDigits[bytes[i] & 15]};
  }
  return text;
}

Result<File> File::Prepare(const std::filesystem::path& path, int64_t chunk_size) {
  if (Status supported = filetype::CheckSupported(path); !supported)
    return std::unexpected(supported.error());
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(SystemError("stat " + path.string(), errno));
  // A chunk size of zero or less takes the default.
  return File(path, st.st_size, chunk_size > 0 ? chunk_size : kDefaultChunkSize);
}

File::File(std::filesystem::path path, int64_t size, int64_t chunk_size)
    : ChunkSource(chunk_size), path_(std::move(path)), size_(size), session_id_(NewUUID()) {}

File::~File() = default;

Status File::Open() {
  // Any earlier handle is closed first, so Open may be called again.
  Close();
  auto fd = utils::OpenRegularFile(path_);
  if (!fd) return std::unexpected(fd.error().wrap("open " + path_.string()));
  fd_ = std::move(*fd);
  return {};
}

void File::Close() { fd_.Reset(); }

Result<std::string> File::Chunk() const {
  if (!fd_) return Fail("read " + path_.string() + ": file is not open");
  // A 2.5 MiB file with 1 MiB chunks at offset 2 MiB reads 0.5 MiB.
  std::string chunk(static_cast<size_t>(ChunkSize()), '\0');
  auto done = utils::ReadFullyAt(fd_.get(), ChunkOffset(), chunk);
  if (!done) return std::unexpected(done.error().wrap("read " + path_.string()));
  if (*done < chunk.size())
    return Fail("read " + path_.string() + ": file is shorter than when queued");
  return chunk;
}

}  // namespace pellar::upload
