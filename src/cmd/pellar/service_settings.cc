#include "cmd/pellar/service_settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "app/version.h"
#include "artwork/service.h"
#include "qozcloud/client.h"
#include "updater/updater.h"

namespace pellar::startup {
namespace {

struct Key {
  const char* name;      // in the file; the variable is "PELLAR_" and its upper case
  const char* fallback;  // nullptr: none
};

constexpr Key kKeys[] = {
    {"account_service_url", "https://account.pellar.app"},
    {"oauth_client_id", nullptr},
    {"oauth_client_secret", nullptr},
    {"ga_host", "www.google-analytics.com"},
    {"ga_measurement_id", nullptr},
    {"ga_api_secret", nullptr},
    {"release_service_url", kReleaseServiceUrl},
    {"update_public_key", nullptr},
    {"api_server_address", "api.pellar.app:443"},
    {"certs_site_address", "pellar.app:443"},
    {"storage_account_url", qozcloud::kStorageAccountURL},
    {"cloud_storage_domain", "pellar.app"},
    {"artwork_service_url", artwork::kServiceURL},
    {"ca_file", nullptr},
    {"command_timeout", nullptr},
    {"library_rate_window", nullptr},
};

std::string VariableOf(std::string_view key) {
  std::string name = "PELLAR_";
  for (char c : key) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

bool IsKey(std::string_view name) {
  return std::any_of(std::begin(kKeys), std::end(kKeys),
                     [&](const Key& k) { return name == k.name; });
}

using Values = std::map<std::string, std::string, std::less<>>;

// The file's values; nothing when it is missing or bad, with the reason in `problems`.
Values ReadFile(const std::filesystem::path& file, std::vector<std::string>& problems) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return {};
  const std::string where = "could not read " + file.string() + ": ";
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    problems.push_back(where + "cannot open the file; the defaults are used");
    return {};
  }
  std::stringstream text;
  text << in.rdbuf();
  // No exceptions, and no parse message: it quotes the bytes read, which may be a secret.
  nlohmann::json json = nlohmann::json::parse(text.str(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    problems.push_back(where + "not a JSON object; the defaults are used");
    return {};
  }
  Values values;
  for (const auto& [name, value] : json.items()) {
    if (!IsKey(name)) {
      problems.push_back(where + "unknown key \"" + name + "\" skipped");
      continue;
    }
    if (!value.is_string()) {
      problems.push_back(where + "the value of \"" + name +
                         "\" is not a string; the defaults are used");
      return {};
    }
    values[name] = value.get<std::string>();
  }
  return values;
}

// The CA file's text when it holds a certificate; empty, with the reason in `problems`.
std::string ReadCertificates(const std::string& file, std::vector<std::string>& problems) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  if (in) text << in.rdbuf();
  if (!in || text.str().find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    problems.push_back("could not read the CA file " + file +
                       ": no PEM certificate in it; only the system's roots are trusted");
    return {};
  }
  return text.str();
}

// A whole number of milliseconds above 0 and at most a day; none for anything else.
std::optional<std::chrono::milliseconds> Milliseconds(std::string_view text) {
  constexpr std::int64_t kDay = 24 * 3600 * 1000;
  std::int64_t value = 0;
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failed != std::errc() || end != text.data() + text.size() || value <= 0 || value > kDay)
    return std::nullopt;
  return std::chrono::milliseconds(value);
}

// Sets `setting` from `text` unless it is empty; a text that is not such a number is reported,
// naming `what` and the `fallback` kept, and leaves `setting` as it is.
void ReadMilliseconds(const std::string& text, std::string_view what, std::string_view fallback,
                      std::chrono::milliseconds& setting, std::vector<std::string>& problems) {
  if (text.empty()) return;
  if (auto value = Milliseconds(text))
    setting = *value;
  else
    problems.push_back(std::string(what) +
                       " is not a whole number of milliseconds from 1 to a day; " +
                       std::string(fallback) + " is used");
}

}  // namespace

ServiceSettings ReadServiceSettings(const std::filesystem::path& file,
                                    const std::function<const char*(const char*)>& getenv) {
  ServiceSettings s;
  const Values from_file = ReadFile(file, s.problems);
  Values v;
  for (const Key& key : kKeys) {
    const char* env = getenv(VariableOf(key.name).c_str());
    auto in_file = from_file.find(key.name);
    if (env && *env)
      v[key.name] = env;
    else if (in_file != from_file.end() && !in_file->second.empty())
      v[key.name] = in_file->second;
    else
      v[key.name] = key.fallback ? key.fallback : "";
  }

  s.oauth.account_service_url = v["account_service_url"];
  s.oauth.client_id = v["oauth_client_id"];
  s.oauth.client_secret = v["oauth_client_secret"];
  s.analytics.measurement_id = v["ga_measurement_id"];
  s.analytics.api_secret = v["ga_api_secret"];
  s.analytics.ga.host = v["ga_host"];
  s.update.release_service_url = v["release_service_url"];
  if (auto key = updater::PublicKeyFromSetting(v["update_public_key"])) {
    s.update.public_key = *key;
    s.update.public_key_hex = v["update_public_key"];
  } else
    s.problems.push_back("the built-in release key is used: " + key.error().message());
  s.api_server_address = v["api_server_address"];
  s.certs_site_address = v["certs_site_address"];
  s.storage_account_url = v["storage_account_url"];
  s.cloud_storage_domain = v["cloud_storage_domain"];
  s.artwork_service_url = v["artwork_service_url"];
  if (!v["ca_file"].empty()) {
    s.ca_pem = ReadCertificates(v["ca_file"], s.problems);
    if (!s.ca_pem.empty()) s.ca_file = v["ca_file"];
  }
  ReadMilliseconds(v["command_timeout"], "the command time-out", "30 s", s.command_timeout,
                   s.problems);
  ReadMilliseconds(v["library_rate_window"], "the library rate window", "1 s",
                   s.library_rate_window, s.problems);
  return s;
}

curl::ClientOptions HttpOptions(const ServiceSettings& settings) {
  return {.ca_file = settings.ca_file, .user_agent = std::string(kProductName) + "/" + kVersion};
}

}  // namespace pellar::startup
