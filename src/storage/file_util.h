#pragma once
// Small file helpers shared by the stores.

#include <filesystem>
#include <string>

#include "lib/errors/error.h"

namespace pellar::storage {

// The whole file; kNotFound when it does not exist.
Result<std::string> ReadWholeFile(const std::filesystem::path& path);

}  // namespace pellar::storage
