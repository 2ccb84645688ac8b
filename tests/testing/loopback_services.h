#pragma once
// The services settings of a Pellar that a test starts: every setting that names a place off
// the machine points at 127.0.0.1 port 0, where a connection is refused at once, so no
// started Pellar looks a name up or sends a byte off the machine, whatever its defaults and
// the test runner's environment say. A test points the ones it serves at its stand-ins by
// giving the same variables after these (a later "NAME=value" wins).
//
//   env = testing::LoopbackServiceVariables();
//   env.push_back("PELLAR_RELEASE_SERVICE_URL=" + releases->url());

#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellar::testing {

// Where nothing listens.
inline constexpr std::string_view kRefusingAddress = "127.0.0.1:0";

// "PELLAR_<KEY>=value" for each of the settings' outside addresses.
inline std::vector<std::string> LoopbackServiceVariables() {
  const std::string address(kRefusingAddress), url = "http://" + address;
  const std::pair<std::string_view, std::string> settings[] = {
      {"account_service_url", url},          {"ga_host", address},
      {"release_service_url", url},          {"api_server_address", address},
      {"certs_site_address", address},       {"storage_account_url", url + "/json/"},
      {"cloud_storage_domain", "127.0.0.1"}, {"artwork_service_url", url},
  };
  std::vector<std::string> variables;
  for (const auto& [key, value] : settings) {
    std::string variable = "PELLAR_";
    for (char c : key) variable += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    variables.push_back(variable + "=" + value);
  }
  return variables;
}

}  // namespace pellar::testing
