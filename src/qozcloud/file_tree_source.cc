/*
 * Adapts the client's cloud tree to the StorageFolder form. It fetches the tree, then recursively
 * copies names, ids, sizes and times. Timestamps become system clock points at whole-second
 * precision.
 */
#include "qozcloud/file_tree_source.h"

namespace pellar::qozcloud {
namespace {

std::chrono::system_clock::time_point TimeOf(Timestamp t) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(t.unix_seconds));
}

std::vector<interfaces::StorageFile> FilesOf(const std::vector<SURFile>& files) {
  std::vector<interfaces::StorageFile> out;
  out.reserve(files.size());
  for (const SURFile& f : files) {
    out.push_back({.id = f.id, .name = f.name, .size = f.size});
    // A file without a known mod_time leaves the StorageFile's mod_time unset.
    if (f.mod_time) out.back().mod_time = TimeOf(*f.mod_time);
  }
  return out;
}

}  // namespace

interfaces::StorageFolder ToStorageFolder(const SFolder& folder) {
  interfaces::StorageFolder out{.name = folder.name,
                                .upload = FilesOf(folder.upload),
                                .download = FilesOf(folder.download),
                                .deleted = FilesOf(folder.deleted)};
  // A deleted time is copied only when it is present and nonzero, the same test IsDeleted makes.
  if (folder.IsDeleted()) out.deleted_time = TimeOf(*folder.deleted_time);
  for (const SFolder& sub : folder.folders) out.folders.push_back(ToStorageFolder(sub));
  return out;
}

Status FileTreeSource::FileTree(interfaces::StorageFolder& root) {
  // A background context gives the request no deadline or cancellation. On failure, root is left
  // as it was.
  auto tree = client_.FileTree(Context::Background());
  if (!tree) return Fail(tree.error());
  root = ToStorageFolder(*tree);
  return {};
}

}  // namespace pellar::qozcloud
