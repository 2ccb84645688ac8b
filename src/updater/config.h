#pragma once
// The updater program's configuration, "updater.yml" in the updates folder: written by
// start-up at every start, read by the updater program, which so checks archives with the
// release key the application's settings give.

#include <filesystem>
#include <string>

#include "lib/errors/error.h"

namespace pellar::updater {

struct Config {
  std::string app_name;  // "appName"
  std::string data_dir;  // "dataDir"
  std::string bin_path;  // "binPath"
  // "releaseKey": the release key of the application's settings (64 hexadecimal digits),
  // empty for the built-in one.
  std::string release_key;
};

// Writes the file afresh (created or emptied, mode 0644).
Status WriteConfig(const std::filesystem::path& file, const Config& config);
Result<Config> ReadConfig(const std::filesystem::path& file);

}  // namespace pellar::updater
