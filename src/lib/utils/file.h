#pragma once
// Tests on files and folders that answer false when the path cannot be examined.

#include <filesystem>

namespace pellar::utils {

// True when the path exists and is a folder.
bool IsDir(const std::filesystem::path& path);

// True when the path's last element begins with "." (".git", ".cache"). This system
// keeps no hidden or system attribute words, so nothing else counts as hidden.
bool IsHiddenOrSystem(const std::filesystem::path& path);

}  // namespace pellar::utils
