#pragma once
// Starting another program of ours (the interface shell, a new instance).

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/errors/error.h"

namespace pellar::utils {

struct SpawnOptions {
  std::filesystem::path working_dir;  // empty: ours
  bool stderr_to_stdout = false;      // the child's standard error is our standard output
};

// Starts `args[0]` with `args` and our environment. The child keeps our standard streams
// and nothing else of ours (no lock file, socket or connection), and starts with the
// default signal handling whatever this process blocks. The error is the system's text.
Result<pid_t> Spawn(const std::vector<std::string>& args, const SpawnOptions& options = {});

}  // namespace pellar::utils
