/*
 * Writes and reads the updater configuration as a YAML mapping with the keys appName, dataDir,
 * binPath and, only when it is set, releaseKey. On reading, a missing key leaves its field empty,
 * so an empty release key round-trips as an absent key.
 */
#include "updater/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <yaml-cpp/yaml.h>

#include "lib/utils/local_file.h"

namespace pellar::updater {

Status WriteConfig(const std::filesystem::path& file, const Config& config) {
  YAML::Emitter out;
  out << YAML::BeginMap << YAML::Key << "appName" << YAML::Value << config.app_name << YAML::Key
      << "dataDir" << YAML::Value << config.data_dir << YAML::Key << "binPath" << YAML::Value
      << config.bin_path;
  if (!config.release_key.empty())
    out << YAML::Key << "releaseKey" << YAML::Value << config.release_key;
  out << YAML::EndMap;
  // O_TRUNC empties an existing file, so a shorter configuration leaves no tail of the old one
  // behind.
  utils::FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return Fail(SystemError("could not open app-updater config file", errno));
  const std::string text = std::string(out.c_str()) + "\n";
  Status written = utils::WriteFully(fd.get(), text);
  // The close is checked too, so an error reported only at close still fails the write.
  if (written) written = fd.Close();
  if (!written) return Fail(written.error().wrap("could not write app-updater config file"));
  return {};
}

Result<Config> ReadConfig(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return Fail(SystemError("could not open config file", errno));
  try {
    YAML::Node node = YAML::Load(in);
    // An empty or scalar document is rejected here instead of giving an all-empty configuration.
    if (!node.IsMap()) return Fail("could not parse config file: not a mapping");
    Config config;
    if (node["appName"]) config.app_name = node["appName"].as<std::string>();
    if (node["dataDir"]) config.data_dir = node["dataDir"].as<std::string>();
    if (node["binPath"]) config.bin_path = node["binPath"].as<std::string>();
    if (node["releaseKey"]) config.release_key = node["releaseKey"].as<std::string>();
    return config;
  } catch (const YAML::Exception& e) {
    return Fail(std::string("could not parse config file: ") + e.what());
  }
}

}  // namespace pellar::updater
