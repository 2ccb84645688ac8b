#include "app/commands/commands.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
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
  nlohmann::json data;
};
PELLAR_FIELDS(SetDataParams, key, data);

namespace {

using rpc::Cmd;
using rpc::Data;

struct Services {
  settings::Store& settings;
  data::AppData& data;
  std::string release_service_url;
};

Result<Data> Quit(const Services&, const Cmd&) {
  // Straight to standard error, not through the levelled log.
  std::time_t now = std::time(nullptr);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", std::localtime(&now));
  std::fprintf(stderr, "%s app quit called\n", stamp);
  return Data();
}

Result<Data> Info(const Services& services, const Cmd&) {
  return Data(BuildInfo(services.release_service_url));
}

Result<Data> NetStatus(const Services&, const Cmd& request) {
  auto params = rpc::Decode<NetStatusParams>(request);
  if (!params) return Fail(params.error());
  bus::Publish(bus::BusNetworkStatus, params->status);
  return Data();
}

Result<Data> GetSettings(const Services& services, const Cmd&) {
  return Data(settings::JsonWithoutTokens(services.settings.GetSettings()));
}

Result<Data> SetSettings(const Services& services, const Cmd& request) {
  auto params = rpc::Decode<SetSettingsParams>(request);
  if (!params) return Fail(params.error());
  if (auto set = services.settings.SetSettings(nlohmann::json(params->settings)); !set)
    return Fail(set.error());
  return Data();
}

Result<Data> GetData(const Services& services, const Cmd& request) {
  auto params = rpc::Decode<KeyParams>(request);
  if (!params) return Fail(params.error());
  auto value = services.data.Read(params->key);
  if (!value) return Fail(value.error());
  return Data(std::move(*value));
}

Result<Data> SetData(const Services& services, const Cmd& request) {
  auto params = rpc::Decode<SetDataParams>(request);
  if (!params) return Fail(params.error());
  // "data" answers what was stored as an object; store nothing else.
  if (!params->data.is_object())
    return Fail("cannot decode \"data\": " + decode::Describe(params->data) + " is not an object",
                ErrorCode::kInvalidArgument);
  if (auto written = services.data.Write(params->key, params->data); !written)
    return Fail(written.error());
  return Data();
}

Result<Data> DeleteData(const Services& services, const Cmd& request) {
  auto params = rpc::Decode<KeyParams>(request);
  if (!params) return Fail(params.error());
  if (auto deleted = services.data.Delete(params->key); !deleted) return Fail(deleted.error());
  return Data();
}

Result<Data> Restart(const Services&, const Cmd&) {
  RestartRequest().store(1);
  return Data();
}

}  // namespace

std::atomic<int>& RestartRequest() {
  static std::atomic<int> request{0};
  return request;
}

nlohmann::json BuildInfo(const std::string& release_service_url) {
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
  return rpc::Table("app", Services{settings, data, std::move(release_service_url)},
                    {{"quit", Quit},
                     {"info", Info},
                     {"netStatus", NetStatus},
                     {"settings", GetSettings},
                     {"setSettings", SetSettings},
                     {"data", GetData},
                     {"setData", SetData},
                     {"deleteData", DeleteData},
                     {"restart", Restart}});
}

}  // namespace pellar::app
