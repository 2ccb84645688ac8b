#pragma once
// The addresses and secrets of the maker's services, read from the environment, so that no
// secret is built into the program and a test can point it at stand-ins:
//   PELLAR_ACCOUNT_SERVICE_URL  base address of the account site (OAuth 2.0)
//   PELLAR_OAUTH_CLIENT_ID, PELLAR_OAUTH_CLIENT_SECRET  this program's OAuth client
//   PELLAR_GA_HOST, PELLAR_GA_MEASUREMENT_ID, PELLAR_GA_API_SECRET  the analytics service
//   PELLAR_RELEASE_SERVICE_URL  base address of the release service (the build's when unset)
//   PELLAR_UPDATE_PUBLIC_KEY  the release key, 64 hexadecimal digits (the built-in one when
//                             unset or malformed)
//   PELLAR_CA_FILE  PEM certificates trusted instead of the system's (stand-ins)
// Sign-in is off while the client's identifier or secret is missing, analytics while its
// measurement id or API secret is.

#include <functional>
#include <string>

#include "account/oauth_client.h"
#include "analytics/client.h"

namespace pellar::startup {

struct UpdateSettings {
  std::string release_service_url;  // base address of the release service
  std::string public_key;           // raw
  std::string ca_file;
};

struct ServiceSettings {
  account::OAuthConfig oauth;
  analytics::Settings analytics;
  UpdateSettings update;
  std::string ca_file;
};

// `getenv` gives a variable's value or null.
ServiceSettings ReadServiceSettings(const std::function<const char*(const char*)>& getenv);

}  // namespace pellar::startup
