#pragma once
// The sound files the playback benchmarks play, made by ffmpeg once a run in a folder that is
// removed at exit.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/temp_dir.h"

namespace pellar::bassimpl::testing {

// The run's folder, for the sound files and for what else a benchmark keeps on disk.
inline const std::filesystem::path& BenchFolder() {
  static const pellar::testing::TempDir folder;
  return folder.path();
}

// The file `name` in BenchFolder(): two channels of the ffmpeg lavfi `source` ("sine=...",
// "aevalsrc=..."), in the format its extension names. Made on first use; the run ends when
// ffmpeg fails.
inline std::filesystem::path LavfiFile(const std::string& name, const std::string& source) {
  auto path = BenchFolder() / name;
  if (!std::filesystem::exists(path)) {
    std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i '" + source + "' -ac 2 '" + path.string() + "'";
    if (std::system(command.c_str()) != 0) std::abort();
  }
  return path;
}

}  // namespace pellar::bassimpl::testing
