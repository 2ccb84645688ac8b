#include "cmd/pellar/service_settings.h"

#include "app/version.h"
#include "lib/log/log.h"
#include "updater/updater.h"

namespace pellar::startup {
namespace {

constexpr const char* kAccountServiceURL = "https://account.pellar.app";
constexpr const char* kMeasurementHost = "www.google-analytics.com";

}  // namespace

ServiceSettings ReadServiceSettings(const std::function<const char*(const char*)>& getenv) {
  auto get = [&](const char* name, const char* fallback = "") {
    const char* value = getenv(name);
    return std::string(value && *value ? value : fallback);
  };
  ServiceSettings s;
  s.oauth.account_service_url = get("PELLAR_ACCOUNT_SERVICE_URL", kAccountServiceURL);
  s.oauth.client_id = get("PELLAR_OAUTH_CLIENT_ID");
  s.oauth.client_secret = get("PELLAR_OAUTH_CLIENT_SECRET");
  s.analytics.measurement_id = get("PELLAR_GA_MEASUREMENT_ID");
  s.analytics.api_secret = get("PELLAR_GA_API_SECRET");
  s.analytics.ga.host = get("PELLAR_GA_HOST", kMeasurementHost);
  s.ca_file = get("PELLAR_CA_FILE");
  s.analytics.ga.http.ca_file = s.ca_file;
  s.update.release_service_url = get("PELLAR_RELEASE_SERVICE_URL", kReleaseServiceUrl);
  if (auto key = updater::PublicKeyFromSetting(get(updater::kPublicKeySetting)))
    s.update.public_key = *key;
  else
    log::Error("the built-in release key is used", {{"error", key.error()}});
  s.update.ca_file = s.ca_file;
  return s;
}

}  // namespace pellar::startup
