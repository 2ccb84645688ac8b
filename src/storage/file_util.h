#pragma once
// Small file helpers shared by the stores.

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace pellar::storage {

// Replaces `path` with `bytes`: a temporary file beside it, flushed to disk, renamed over
// the old file, then the folder flushed. Readers see the old or the new content, never a mix.
Status WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes, int mode);

// Removes the temporary files that a WriteFileAtomic of `path` cut short (a kill, a power
// cut) left beside it.
void RemoveLeftoverTemporaries(const std::filesystem::path& path);

// The whole file; kNotFound when it does not exist.
Result<std::string> ReadWholeFile(const std::filesystem::path& path);

// "context: strerror(errno)".
Error ErrnoError(std::string_view context);

}  // namespace pellar::storage
