#pragma once
// Where the running program lives.

#include <filesystem>

#include "lib/errors/error.h"

namespace pellar::utils {

// The running executable's absolute path.
Result<std::filesystem::path> ExecutablePath();

}  // namespace pellar::utils
