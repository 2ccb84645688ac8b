/*
 * Checks that a caller's item name stays below a cache root and outside its metadata folder, and
 * joins accepted names to the root in their normalised form.
 */
#include "cache/item_name.h"

#include <string>

namespace pellar::cache {

Status CheckItemName(std::string_view name) {
  auto invalid = [&] {
    return Fail("invalid cache item name \"" + std::string(name) + "\"",
                ErrorCode::kInvalidArgument);
  };
  if (name.empty() || name.find('\0') != std::string_view::npos) return invalid();
  std::filesystem::path path(name);
  if (path.has_root_path()) return invalid();
  for (const auto& element : path) {
    if (element == "..") return invalid();
  }
  // What is left must name a file below the root, outside the metadata folder.
  std::filesystem::path normal = path.lexically_normal();
  // Normalising drops "." elements, so "./." becomes "." and "a/" is left with no file name; both
  // are refused.
  if (normal.empty() || normal == "." || !normal.has_filename()) return invalid();
  if (*normal.begin() == kMetadataFolder) return invalid();
  return {};
}

Result<std::filesystem::path> ItemFilePath(const std::filesystem::path& root,
                                           std::string_view name) {
  if (auto ok = CheckItemName(name); !ok) return std::unexpected(ok.error());
  // The normal form is what gets joined, so "a/./b" yields root/a/b.
  return root / std::filesystem::path(name).lexically_normal();
}

}  // namespace pellar::cache
