#pragma once
// Where the maker's services are, which extra certificates to trust, this program's secrets,
// how long a command may run and how long a repeated library request is refused, so that a
// person or a test can point the program at other servers. Each setting comes from its
// environment variable, else from the file "services.json" in the data folder (a JSON object of
// strings under the keys of SettingKeys), else from its default; an empty value counts as unset.
// The file is used whole or not at all: one that is not a JSON object of strings is reported and
// the defaults hold; an unknown key is reported and skipped. What is reported never quotes a
// value, as values may be secrets. SETTINGS.md is SettingsList(), written by `make commands`.

#include <chrono>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "account/oauth_client.h"
#include "analytics/client.h"
#include "lib/curl/client.h"

namespace pellar::startup {

inline constexpr const char* kServiceSettingsFile = "services.json";

// What a setting holds: an outside service's place (what a test points at its stand-ins), or
// something else.
enum class SettingKind {
  kUrl,     // a service's base address, "https://host[:port][/path]"
  kHost,    // a service's "host" or "host:port"
  kDomain,  // the domain of a service's hosts
  kOther,   // a secret, a key, a file or a number
};

// One setting, as SettingKeys lists them.
struct SettingKey {
  const char* name;      // in the file; the variable is SettingVariable(name)
  const char* fallback;  // the default, or nullptr: none (the value is empty)
  SettingKind kind;
  // The list's default column: with a fallback, where it is built in (after the value, unless
  // `built_by_cmake`); without one, what holds when it is unset.
  const char* default_note;
  const char* meaning;
  bool built_by_cmake = false;  // the fallback is the build's configured value, not shown
};

// Every setting, in the order SETTINGS.md lists them.
std::span<const SettingKey> SettingKeys();

// "PELLAR_" and the key in upper case: "api_server_address" is PELLAR_API_SERVER_ADDRESS.
std::string SettingVariable(std::string_view key);

// Where nothing listens: 127.0.0.1 port 0, where a connection is refused at once.
inline constexpr std::string_view kRefusingAddress = "127.0.0.1:0";

// The value that puts the outside place `key` names at kRefusingAddress (a base address keeps
// its default's path); empty for a setting that names no place (kOther). What a run that must
// reach nothing off the machine is given: the lists' run, a test's Pellar.
std::string RefusingValue(const SettingKey& key);

// SETTINGS.md: every setting with its variable, its default and its meaning (Markdown).
std::string SettingsList();

struct UpdateSettings {
  std::string release_service_url;  // base address of the release service
  std::string public_key;           // raw
  // The setting as given (hexadecimal), empty for the built-in key: the updater program's.
  std::string public_key_hex;
};

struct ServiceSettings {
  account::OAuthConfig oauth;
  analytics::Settings analytics;
  UpdateSettings update;
  std::string api_server_address;    // "host:port"
  std::string certs_site_address;    // "host:port"
  std::string storage_account_url;   // the storage service's account commands
  std::string cloud_storage_domain;  // of the storage hosts
  std::string artwork_service_url;
  std::string ca_file;  // empty, or a readable file holding at least one certificate
  std::string ca_pem;   // its text
  std::chrono::milliseconds command_timeout{30000};
  std::chrono::milliseconds library_rate_window{1000};
  // What was wrong with the file or a value, one line each, for the log.
  std::vector<std::string> problems;
};

// Reads `file` (none there is no problem) and the environment through `getenv`, which gives
// a variable's value or null.
ServiceSettings ReadServiceSettings(const std::filesystem::path& file,
                                    const std::function<const char*(const char*)>& getenv);

// What every request of the process's one HTTP client shares: the certificates trusted besides
// the system's roots and the user agent "Pellar/<version>".
curl::ClientOptions HttpOptions(const ServiceSettings& settings);

}  // namespace pellar::startup
