/*
 * Parses a release record from JSON without throwing: input that is not a JSON object fails, and
 * each field is taken only when it is present with the right type, otherwise keeping its default.
 */
#include "updater/release.h"

#include <nlohmann/json.hpp>

namespace pellar::updater {

Result<Release> ParseRelease(std::string_view body) {
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_object()) return Fail("invalid release record");
  Release release;
  auto text = [&](const char* key, std::string& field) {
    if (auto it = json.find(key); it != json.end() && it->is_string()) field = *it;
  };
  text("channel", release.channel);
  text("app_id", release.app_id);
  text("app_name", release.app_name);
  text("date", release.date);
  text("url", release.url);
  text("notes", release.notes);
  text("signature", release.signature);
  if (auto it = json.find("app_version"); it != json.end())
    release.app_version.UnmarshalJSON(it->dump());
  if (auto it = json.find("published"); it != json.end() && it->is_boolean())
    release.published = *it;
  return release;
}

}  // namespace pellar::updater
