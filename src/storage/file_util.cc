/*
 * Reads a whole file into a string with no size cap. An open failure becomes a system error
 * carrying errno, and a read failure is wrapped with the path.
 */
#include "storage/file_util.h"

#include <fcntl.h>

#include <cerrno>
#include <limits>

#include "lib/utils/local_file.h"

namespace pellar::storage {

Result<std::string> ReadWholeFile(const std::filesystem::path& path) {
  utils::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return Fail(SystemError("could not open " + path.string(), errno));
  auto bytes = utils::ReadToEnd(file.get(), std::numeric_limits<size_t>::max());
  if (!bytes) return Fail(bytes.error().wrap("could not read " + path.string()));
  return bytes;
}

}  // namespace pellar::storage
