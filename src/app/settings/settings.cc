#include "app/settings/settings.h"

#include <cmath>

namespace pellar::settings {

using nlohmann::json;

Settings DefaultSettings(const std::filesystem::path& data_dir) {
  Settings s;
  s.download_directory = (data_dir / "cache" / "persistent").string();
  return s;
}

void to_json(json& j, const WatchFolders& w) {
  j = {{"enabled", w.enabled}, {"folders", w.folders}};
}

void to_json(json& j, const Settings& s) {
  j = {{"accountInfo", s.account_info},
       {"cueIsPriority", s.cue_is_priority},
       {"temporaryCacheSize", s.temporary_cache_size},
       {"volume", s.volume},
       {"watchFolders", s.watch_folders},
       {"downloadDirectory", s.download_directory}};
}

Status FromJson(const json& j, Settings& s) {
  if (!j.is_object()) return Fail("settings record is not an object");
  Settings out = s;
  try {
    auto take = [&j](const char* key, auto& field) {
      if (auto it = j.find(key); it != j.end() && !it->is_null()) it->get_to(field);
    };
    take("cueIsPriority", out.cue_is_priority);
    take("temporaryCacheSize", out.temporary_cache_size);
    take("volume", out.volume);
    // Earlier versions could store NaN or an infinity; no such volume exists.
    if (!std::isfinite(out.volume)) out.volume = s.volume;
    take("downloadDirectory", out.download_directory);
    if (auto it = j.find("watchFolders"); it != j.end() && it->is_object()) {
      if (auto e = it->find("enabled"); e != it->end() && !e->is_null())
        e->get_to(out.watch_folders.enabled);
      if (auto f = it->find("folders"); f != it->end() && !f->is_null())
        f->get_to(out.watch_folders.folders);
    }
    if (auto it = j.find("accountInfo"); it != j.end() && !it->is_null())
      it->get_to(out.account_info);
  } catch (const json::exception& e) {
    return Fail(std::string("could not decode settings: ") + e.what(), ErrorCode::kInvalidArgument);
  }
  s = std::move(out);
  return {};
}

json JsonWithoutTokens(const Settings& s) {
  json j = s;
  json& info = j["accountInfo"];
  for (const auto& field : account::TokenFields()) {
    json& parent = info[field.parent_pointer()];
    if (parent.is_object()) parent.erase(field.back());
  }
  return j;
}

}  // namespace pellar::settings
