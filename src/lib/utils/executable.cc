/*
 * Finds the running executable by reading the Linux /proc/self/exe link, failing with the system's
 * message.
 */
#include "lib/utils/executable.h"

namespace pellar::utils {

Result<std::filesystem::path> ExecutablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Fail("could not read /proc/self/exe: " + ec.message());
  return path;
}

}  // namespace pellar::utils
