#include "app/settings/settings.h"

#include <cmath>

#include "lib/utils/volume.h"

namespace pellar::settings {

using nlohmann::json;

Settings DefaultSettings(const std::filesystem::path& data_dir) {
  Settings s;
  s.download_directory = (data_dir / "cache" / "persistent").string();
  return s;
}

void to_json(json& j, const Settings& s) { j = decode::Encode(s); }

Status FromJson(const json& j, Settings& s) {
  if (!j.is_object()) return Fail("settings record is not an object");
  // A member that cannot be read keeps its value: one damaged member loses nothing else.
  const double volume = s.volume;
  if (Status read = decode::Decode(j, s, {.skip_bad_members = true}); !read) return read;
  // Earlier versions could store NaN or an infinity; no such volume exists.
  if (!std::isfinite(s.volume)) s.volume = volume;
  s.volume = utils::ClampVolume(s.volume);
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
