#include "storage/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "lib/utils/local_file.h"

namespace pellar::storage {
namespace {

Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(ErrnoError("write"));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Error ErrnoError(std::string_view context) {
  int code = errno;
  return Error(std::string(context) + ": " + std::strerror(code),
               code == ENOENT ? ErrorCode::kNotFound : ErrorCode::kUnknown);
}

constexpr std::string_view kTemporarySuffix = ".tmp-XXXXXX";

Status WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes, int mode) {
  std::string temp = path.string() + std::string(kTemporarySuffix);
  utils::FileDescriptor file(::mkostemp(temp.data(), O_CLOEXEC));
  if (!file) return Fail(ErrnoError("could not create " + temp));
  auto fail = [&](Error error) {
    ::unlink(temp.c_str());
    return Fail(std::move(error));
  };
  if (::fchmod(file.get(), static_cast<mode_t>(mode)) != 0) return fail(ErrnoError("chmod"));
  if (auto written = WriteAll(file.get(), bytes); !written) return fail(written.error());
  if (::fsync(file.get()) != 0) return fail(ErrnoError("fsync"));
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(ErrnoError("rename"));
  // The rename itself survives a crash only once the folder is on disk.
  utils::FileDescriptor folder(::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                                      O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
  return {};
}

void RemoveLeftoverTemporaries(const std::filesystem::path& path) {
  // mkostemp's names: the file's name, ".tmp-" and six characters.
  const std::string prefix = path.filename().string() + ".tmp-";
  const size_t length = path.filename().string().size() + kTemporarySuffix.size();
  std::error_code ec;
  const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == length && name.starts_with(prefix) && entry.is_regular_file(ec))
      std::filesystem::remove(entry.path(), ec);
  }
}

Result<std::string> ReadWholeFile(const std::filesystem::path& path) {
  utils::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return Fail(ErrnoError("could not open " + path.string()));
  auto bytes = utils::ReadToEnd(file.get(), std::numeric_limits<size_t>::max());
  if (!bytes) return Fail(bytes.error().wrap("could not read " + path.string()));
  return bytes;
}

}  // namespace pellar::storage
