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
#include <vector>

#include "cmd/pellar/service_settings.h"

namespace pellar::testing {

// "PELLAR_<KEY>=value" for each of the settings' outside places (startup::SettingKeys, so a new
// one cannot be left out), at startup::RefusingValue.
inline std::vector<std::string> LoopbackServiceVariables() {
  std::vector<std::string> variables;
  for (const startup::SettingKey& key : startup::SettingKeys()) {
    if (key.kind == startup::SettingKind::kOther) continue;
    variables.push_back(startup::SettingVariable(key.name) + "=" + startup::RefusingValue(key));
  }
  return variables;
}

}  // namespace pellar::testing
