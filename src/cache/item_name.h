#pragma once
// Item file names come from callers (download tasks choose them from cloud file names), so a
// name may only ever point at a file below the cache root.

#include <filesystem>
#include <string_view>

#include "lib/errors/error.h"

namespace pellar::cache {

// The folder of the metadata store inside every cache root.
inline constexpr std::string_view kMetadataFolder = ".metadata";

// Fails with "invalid cache item name %q" for a name that is empty, absolute, holds a ".."
// element or a NUL, names the root itself or reaches into the metadata folder.
Status CheckItemName(std::string_view name);

// root/name for a name that CheckItemName accepts.
Result<std::filesystem::path> ItemFilePath(const std::filesystem::path& root,
                                           std::string_view name);

}  // namespace pellar::cache
