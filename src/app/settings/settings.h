#pragma once
// The user settings record, with the signed-in account inside it.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "account/info.h"
#include "lib/decode/decode.h"
#include "lib/errors/error.h"

namespace pellar::settings {

struct WatchFolders {
  bool enabled = false;
  std::vector<std::string> folders;
  bool operator==(const WatchFolders&) const = default;
};

struct Settings {
  account::Info account_info;
  bool cue_is_priority = true;
  int64_t temporary_cache_size = 1024000000;
  double volume = 0.5;
  WatchFolders watch_folders;
  std::string download_directory;
  bool operator==(const Settings&) const = default;
};

// The members under their JSON keys: the record's JSON form (decode::Encode), and how the file
// and the interface's changes are read (decode::Decode).
inline constexpr auto DecodeFields(const WatchFolders*) {
  using decode::Field;
  return decode::Fields(Field{"enabled", &WatchFolders::enabled},
                        Field{"folders", &WatchFolders::folders});
}
inline constexpr auto DecodeFields(const Settings*) {
  using decode::Field;
  return decode::Fields(Field{"accountInfo", &Settings::account_info},
                        Field{"cueIsPriority", &Settings::cue_is_priority},
                        Field{"temporaryCacheSize", &Settings::temporary_cache_size},
                        Field{"volume", &Settings::volume},
                        Field{"watchFolders", &Settings::watch_folders},
                        Field{"downloadDirectory", &Settings::download_directory});
}

// The defaults; the download folder is "cache/persistent" in the data folder.
Settings DefaultSettings(const std::filesystem::path& data_dir);

// The JSON form under the interface's keys ("accountInfo", "cueIsPriority", ...).
void to_json(nlohmann::json& j, const Settings& s);
// Reads the JSON form (of the settings file) into `s` by the decoder's rules; a missing member,
// or one that cannot be read, keeps its value; the volume is clamped. Fails only when `j` is
// not an object.
Status FromJson(const nlohmann::json& j, Settings& s);

// The JSON form for whatever leaves the process: the account's tokens left out.
nlohmann::json JsonWithoutTokens(const Settings& s);

}  // namespace pellar::settings
