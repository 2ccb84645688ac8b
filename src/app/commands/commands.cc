/*
 * Defines the handlers of the "app" command table and the parameter structs that PELLAR_FIELDS
 * makes readable. Commands binds the handlers to one Services bundle, which holds the settings
 * store, the app data and the release base address, and pairs each handler with its name and a
 * help text. Each handler answers with data or with a status only. The restart handler just raises
 * the process-wide RestartRequest flag.
 */
#include "app/commands/commands.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "app/version.h"
#include "lib/bus/bus.h"
#include "lib/utils/platform.h"

namespace pellar::app {

struct NetStatusParams {
  bool status = false;
};
PELLAR_FIELDS(NetStatusParams, status);

struct SetSettingsParams {
  std::map<std::string, nlohmann::json> settings;  // an empty list stands for no change
};
PELLAR_FIELDS(SetSettingsParams, settings);

struct KeyParams {
  std::string key;
};
PELLAR_FIELDS(KeyParams, key);

struct SetDataParams {
  std::string key;
  // "data" answers what was stored as an object: nothing else is taken, none or null neither.
  std::optional<std::map<std::string, nlohmann::json>> data;
};
PELLAR_FIELDS(SetDataParams, key, data);

namespace {

using rpc::Data;

// Every handler receives this bundle; its references point at stores owned by the caller of
// Commands, so those stores must outlive the table.
struct Services {
  settings::Store& settings;
  data::AppData& data;
  std::string release_service_url;
};

Status Quit(const Services&) {
  // Straight to standard error, not through the levelled log.
  std::time_t now = std::time(nullptr);
  char stamp[32];
  // Stamps the line with the local time, as year/month/day hour:minute:second.
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", std::localtime(&now));
  std::fprintf(stderr, "%s app quit called\n", stamp);
  return {};
}

Result<Data> Info(const Services& services) {
  return Data(BuildInfo(services.release_service_url));
}

Status NetStatus(const Services&, const NetStatusParams& params) {
  // The status is published on the bus as a bool, and the command answers at once.
  bus::Publish(bus::BusNetworkStatus, params.status);
  return {};
}

Result<Data> GetSettings(const Services& services) {
  // The account's tokens are left out of the answer.
  return Data(settings::JsonWithoutTokens(services.settings.GetSettings()));
}

Status SetSettings(const Services& services, const SetSettingsParams& params) {
  // The map is turned back into a JSON object; an empty map becomes {} and so applies no key.
  return services.settings.SetSettings(nlohmann::json(params.settings));
}

Result<Data> GetData(const Services& services, const KeyParams& params) {
  // rpc::Reply turns the read result into the answer, so a missing key comes back as that read's
  // error.
  return rpc::Reply(services.data.Read(params.key));
}

Status SetData(const Services& services, const SetDataParams& params) {
  // An empty optional is refused with kInvalidArgument rather than writing null under the key.
  if (!params.data)
    return Fail("cannot decode \"data\": an object is needed", ErrorCode::kInvalidArgument);
  return services.data.Write(params.key, nlohmann::json(*params.data));
}

Status DeleteData(const Services& services, const KeyParams& params) {
  return services.data.Delete(params.key);
}

Status Restart(const Services&) {
  // This only records the request; the handler answers at once, and nothing is restarted here.
  RestartRequest().store(1);
  return {};
}

}  // namespace

std::atomic<int>& RestartRequest() {
  // A function-local static is built once, thread-safely, on first use, so every caller shares the
  // one flag.
  static std::atomic<int> request{0};
  return request;
}

nlohmann::json BuildInfo(const std::string& release_service_url) {
  // The download link joins the release base, the beta channel's path and this platform's path.
  return {{"version", kVersion},
          {"channel", "beta"},
          {"environment", "production"},
          {"platform", utils::kPlatform},
          {"arch", utils::kArch},
          {"downloadUrl", release_service_url + "/dl/pellar/beta/" + utils::PlatformPath()},
          {"latestReleaseUrl", release_service_url + kLatestReleasePath}};
}

rpc::CommandTable Commands(settings::Store& settings, data::AppData& data,
                           std::string release_service_url) {
  // Entries follow the order the header gives; each handler takes Services and, where it has one,
  // its decoded parameter struct.
  return rpc::Table(
      "app", Services{settings, data, std::move(release_service_url)},
      {{"quit", Quit,
        "only writes `app quit called` to standard error: Pellar ends when the shell ends"},
       {"info", Info,
        "the build: {version, channel, environment, platform, arch, downloadUrl, "
        "latestReleaseUrl}"},
       {"netStatus", NetStatus,
        "tells the uploads and the library sync whether the network is up (`status`); answers once "
        "that is handed on"},
       {"settings", GetSettings, "the settings record, the account's tokens left out"},
       {"setSettings", SetSettings,
        "applies the keys of `settings` (matched without regard to case) to the settings record "
        "and writes it; an empty object changes nothing"},
       {"data", GetData, "the object stored under `key`; an error when there is none"},
       {"setData", SetData, "stores `data`, an object, under `key`, replacing what was there"},
       {"deleteData", DeleteData, "deletes what is stored under `key`"},
       {"restart", Restart, "asks for a restart: once the shell has ended Pellar starts again"}});
}

}  // namespace pellar::app
