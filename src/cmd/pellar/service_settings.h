#pragma once
// Where the maker's services are, which extra certificates to trust, this program's secrets
// how long a command may run and how long a repeated library request is refused, so that none
// is built into the program and a person or a test can point it at other servers. Each setting
// comes from its environment variable, else from the file "services.json" in the data folder (a
// JSON object of strings under the keys below), else from the default:
//   key                   variable                      default
//   account_service_url   PELLAR_ACCOUNT_SERVICE_URL    https://account.pellar.app (OAuth 2.0)
//   oauth_client_id       PELLAR_OAUTH_CLIENT_ID        none: sign-in is off
//   oauth_client_secret   PELLAR_OAUTH_CLIENT_SECRET    none: sign-in is off
//   ga_host               PELLAR_GA_HOST                www.google-analytics.com
//   ga_measurement_id     PELLAR_GA_MEASUREMENT_ID      none: analytics is off
//   ga_api_secret         PELLAR_GA_API_SECRET          none: analytics is off
//   release_service_url   PELLAR_RELEASE_SERVICE_URL    the build's
//   update_public_key     PELLAR_UPDATE_PUBLIC_KEY      the build's (64 hexadecimal digits)
//   api_server_address    PELLAR_API_SERVER_ADDRESS     api.pellar.app:443 (cloud library, gRPC)
//   certs_site_address    PELLAR_CERTS_SITE_ADDRESS     pellar.app:443 (its chain: the
//                                                       cloud library's trusted roots)
//   storage_account_url   PELLAR_STORAGE_ACCOUNT_URL    https://account.pellar.app/json/
//   cloud_storage_domain  PELLAR_CLOUD_STORAGE_DOMAIN   pellar.app (hosts whose files stream)
//   artwork_service_url   PELLAR_ARTWORK_SERVICE_URL    https://artwork.pellar.app
//   ca_file               PELLAR_CA_FILE                none: PEM certificates trusted by every
//                                                       client besides the system's roots
//   command_timeout       PELLAR_COMMAND_TIMEOUT        30000 (milliseconds: a command's reply
//                                                       is its time-out error after this long)
//   library_rate_window   PELLAR_LIBRARY_RATE_WINDOW    1000 (milliseconds: a "library" request
//                                                       the same as one taken less than this
//                                                       long ago is refused)
// An empty value counts as unset. The file is used whole or not at all: one that is not a
// JSON object of strings is reported and the defaults hold; an unknown key is reported and
// skipped. What is reported never quotes a value, as values may be secrets.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "account/oauth_client.h"
#include "analytics/client.h"
#include "lib/curl/client.h"

namespace pellar::startup {

inline constexpr const char* kServiceSettingsFile = "services.json";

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
