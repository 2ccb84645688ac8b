#pragma once
// Starts the interface shell and waits for it.

#include <filesystem>
#include <string>
#include <vector>

#include "lib/errors/error.h"

namespace pellar::electron {

// The shell program's name in the executable's folder.
inline constexpr const char* kShellName = "electron.exe";

// Starts the shell from `folder` (also its working directory) with two arguments: the first
// value, then the remaining values joined with "|". It inherits standard input and output,
// its standard error is our standard output, and it inherits no other descriptor (lock,
// listening sockets, connections). Waits for it to end and gives its exit code, or -1 when it
// has none (ended by a signal). Errors: "could not start electron process", "electron
// process error".
Result<int> RunIn(const std::filesystem::path& folder, const std::vector<std::string>& values);

// RunIn the running executable's folder; start-up's launcher. Failures are fatal:
// "could not get app executable file path", "could not start electron process",
// "electron process error".
int Run(const std::vector<std::string>& values);

}  // namespace pellar::electron
