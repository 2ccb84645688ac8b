#include "lib/utils/file.h"

#include <string>
#include <system_error>

namespace pellar::utils {

bool IsDir(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

bool IsHiddenOrSystem(const std::filesystem::path& path) {
  // The last element as a path's base name is read: trailing slashes do not count,
  // and an empty path stands for the current folder ".".
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (text.empty()) return true;
  std::string name = text.substr(text.find_last_of('/') + 1);
  return !name.empty() && name.front() == '.';
}

}  // namespace pellar::utils
