/*
 * Chooses the data folder. The first choice is ".pellar" in the home folder, created on the way;
 * next is "data" beside the executable; last is the working directory.
 */
#include "cmd/pellar/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "lib/log/log.h"
#include "lib/utils/executable.h"

namespace pellar::startup {
namespace {

// The user's home folder: $HOME, else the password database; empty when neither is known.
std::filesystem::path HomeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // Used only when HOME is unset or empty. An entry with an empty folder also counts as unknown.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return {};
}

}  // namespace

std::filesystem::path SetDataDir() {
  if (auto home = HomeDir(); !home.empty()) {
    auto dir = home / ".pellar";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // A failed creation is only logged, and the path is returned all the same.
    if (ec) log::Error("could not create data dir", {{"error", ec.message()}});
    return dir;
  }
  if (auto exe = utils::ExecutablePath()) return exe->parent_path() / "data";
  std::error_code ignored;
  // The error is ignored, so on failure the result is an empty path.
  return std::filesystem::current_path(ignored);
}

}  // namespace pellar::startup
