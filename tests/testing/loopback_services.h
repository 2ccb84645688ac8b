#pragma once
// The services settings of a Pellar that a test starts: every setting that names a place off
// the machine points at 127.0.0.1 port 0, where a connection is refused at once, so no
// started Pellar looks a name up or sends a byte off the machine, whatever its defaults and
// the test runner's environment say. A test points the ones it serves at its stand-ins by
// giving the same variables after these (a later "NAME=value" wins).
//
//   env = testing::LoopbackServiceVariables();
//   env.push_back("PELLAR_RELEASE_SERVICE_URL=" + releases->url());

#include <string>
#include <string_view>
#include <vector>

#include "cmd/pellar/service_settings.h"

namespace pellar::testing {

// Where nothing listens.
inline constexpr std::string_view kRefusingAddress = "127.0.0.1:0";

// "PELLAR_<KEY>=value" for each of the settings' outside places (startup::SettingKeys, so a new
// one cannot be left out): a base address keeps its default's path.
inline std::vector<std::string> LoopbackServiceVariables() {
  const std::string address(kRefusingAddress);
  std::vector<std::string> variables;
  for (const startup::SettingKey& key : startup::SettingKeys()) {
    std::string value;
    switch (key.kind) {
      case startup::SettingKind::kUrl: {
        const std::string_view fallback = key.fallback ? key.fallback : "";
        const size_t host = fallback.find("://");
        const size_t path = host == std::string_view::npos ? host : fallback.find('/', host + 3);
        value = "http://" + address +
                std::string(path == std::string_view::npos ? "" : fallback.substr(path));
        break;
      }
      case startup::SettingKind::kHost:
        value = address;
        break;
      case startup::SettingKind::kDomain:
        value = "127.0.0.1";
        break;
      case startup::SettingKind::kOther:
        continue;
    }
    variables.push_back(startup::SettingVariable(key.name) + "=" + value);
  }
  return variables;
}

}  // namespace pellar::testing
