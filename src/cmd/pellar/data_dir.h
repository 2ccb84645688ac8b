#pragma once
// Where Pellar keeps its data.

#include <filesystem>

namespace pellar::startup {

// ".pellar" in the user's home folder (created with its parents, mode 0755; a failure is
// logged as "could not create data dir"); when no user can be looked up, "data" beside the
// executable (not created); else the working directory.
std::filesystem::path SetDataDir();

}  // namespace pellar::startup
