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

using enum SettingKind;
constexpr const char* kHere = "in `src/cmd/pellar/service_settings.cc`";

constexpr SettingKey kKeys[] = {
    {"account_service_url", "https://account.pellar.app", kUrl, kHere,
     "the account service (OAuth 2.0 sign-in)"},
    {"oauth_client_id", nullptr, kOther, "none: sign-in is off",
     "this program's OAuth client identifier"},
    {"oauth_client_secret", nullptr, kOther, "none: sign-in is off", "and its secret"},
    {"ga_host", "www.google-analytics.com", kHost, kHere,
     "the analytics measurement service (host, or host:port)"},
    {"ga_measurement_id", nullptr, kOther, "none: analytics sends nothing",
     "\"G-\" and 10 letters and digits"},
    {"ga_api_secret", nullptr, kOther, "none: analytics sends nothing",
     "the measurement protocol's API secret"},
    {"release_service_url", kReleaseServiceUrl, kUrl,
     "the build's: CMake's `PELLAR_RELEASE_SERVICE_URL` (set in `src/app/CMakeLists.txt`), "
     "built in as `kReleaseServiceUrl`",
     "the release service of self-update", true},
    {"update_public_key", nullptr, kOther,
     "the build's: CMake's `PELLAR_UPDATE_PUBLIC_KEY` (set in `src/updater/CMakeLists.txt`)",
     "the release key: 64 hexadecimal digits of an Ed25519 public key; Pellar and the updater "
     "read it alike (a key of another form is logged and the build's is used)"},
    {"api_server_address", "api.pellar.app:443", kHost, kHere,
     "the cloud library (gRPC), host:port; `-apiSrvAddr` overrides it"},
    {"certs_site_address", "pellar.app:443", kHost, kHere,
     "the site, host:port, whose verified chain the cloud library is trusted by"},
    {"storage_account_url", qozcloud::kStorageAccountURL, kUrl,
     "in `src/qozcloud/client.h` (`kStorageAccountURL`)", "the storage service's account commands"},
    {"cloud_storage_domain", "pellar.app", kDomain, kHere,
     "files of hosts under it stream through the streaming cache"},
    {"artwork_service_url", artwork::kServiceURL, kUrl,
     "in `src/artwork/service.h` (`kServiceURL`)", "the artwork service"},
    {"ca_file", nullptr, kOther, "none",
     "PEM certificates every client trusts besides the system's roots (a file without one is "
     "logged and not used)"},
    {"command_timeout", "30000", kOther, kHere,
     "milliseconds (a whole number from 1 to a day) after which a command is answered with its "
     "time-out"},
    {"library_rate_window", "1000", kOther, kHere,
     "milliseconds (a whole number from 1 to a day) within which a \"library\" request the same "
     "as the last one taken is refused"},
};

bool IsKey(std::string_view name) {
  return std::any_of(std::begin(kKeys), std::end(kKeys),
                     [&](const SettingKey& k) { return name == k.name; });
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

std::span<const SettingKey> SettingKeys() { return kKeys; }

std::string SettingVariable(std::string_view key) {
  std::string name = "PELLAR_";
  for (char c : key) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

std::string RefusingValue(const SettingKey& key) {
  const std::string address(kRefusingAddress);
  switch (key.kind) {
    case kUrl: {
      const std::string_view fallback = key.fallback ? key.fallback : "";
      const size_t host = fallback.find("://");
      const size_t path = host == std::string_view::npos ? host : fallback.find('/', host + 3);
      return "http://" + address +
             std::string(path == std::string_view::npos ? "" : fallback.substr(path));
    }
    case kHost:
      return address;
    case kDomain:
      return "127.0.0.1";
    case kOther:
      break;
  }
  return {};
}

std::string SettingsList() {
  std::string list =
      "# Settings\n"
      "\n"
      "Written by `make commands` from the settings table (`kKeys` in\n"
      "`src/cmd/pellar/service_settings.cc`; do not edit: a test fails when this file and the\n"
      "table differ). Where the maker's services are, the extra certificates to trust, this\n"
      "program's secrets, the commands' time-out and the library requests' rate window. Each is\n"
      "read from its environment variable, else from \"services.json\" in the data folder\n"
      "(`~/.pellar/services.json`), else is its default; an empty value counts as unset. The file\n"
      "is a JSON object of strings, for example\n"
      "`{\"api_server_address\": \"127.0.0.1:7001\", \"ca_file\": \"/tmp/standins/ca.pem\"}`; a "
      "file\n"
      "that is not such an object is logged and ignored whole (the defaults hold), an unknown key\n"
      "is logged and skipped, and no value is ever logged. Every address has a default built into\n"
      "the program; the secrets have none.\n"
      "\n"
      "| key | variable | default | meaning |\n"
      "| --- | --- | --- | --- |\n";
  for (const SettingKey& key : kKeys) {
    std::string fallback;
    if (key.fallback && !key.built_by_cmake)
      fallback = "`" + std::string(key.fallback) + "`, " + key.default_note;
    else
      fallback = key.default_note;
    list += "| `" + std::string(key.name) + "` | `" + SettingVariable(key.name) + "` | " +
            fallback + " | " + key.meaning + " |\n";
  }
  list +=
      "\n"
      "The audio stand-in reads three variables of its own: `PELLAR_BASS_DEVICES` (silent outputs\n"
      "in place of the sound server's: \"Speakers:speakers:default;Phones:headphones\",\n"
      "name:kind[:default]; empty: the silent device alone), `PELLAR_BASS_CAPTURE` (a file the\n"
      "silent outputs append what they play to: 32-bit float stereo frames at the output's rate,\n"
      "silence left out) and `PELLAR_BASS_CLOCK` (\"accelerated\", 10 times as fast, or\n"
      "\"accelerated:<factor>\").\n";
  return list;
}

ServiceSettings ReadServiceSettings(const std::filesystem::path& file,
                                    const std::function<const char*(const char*)>& getenv) {
  ServiceSettings s;
  const Values from_file = ReadFile(file, s.problems);
  Values v;
  for (const SettingKey& key : kKeys) {
    const char* env = getenv(SettingVariable(key.name).c_str());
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
