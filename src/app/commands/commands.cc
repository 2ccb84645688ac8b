#include "app/commands/commands.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "app/version.h"
#include "lib/bus/bus.h"
#include "lib/decode/decode.h"

namespace pellar::app {

struct NetStatusParams {
  bool status = false;
};
PELLAR_FIELDS(NetStatusParams, status);

struct SetSettingsParams {
  nlohmann::json settings;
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

// The shared part of every "app" command: its name and type.
class AppCommand : public rpc::CmdInterface {
 public:
  explicit AppCommand(std::string name) : name_(std::move(name)) {}
  std::string Name() const override { return name_; }
  std::string Type() const override { return "app"; }

 private:
  std::string name_;
};

class Quit : public AppCommand {
 public:
  Quit() : AppCommand("quit") {}
  Result<Data> Execute(Cmd) override {
    // Straight to standard error, not through the levelled log.
    std::time_t now = std::time(nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", std::localtime(&now));
    std::fprintf(stderr, "%s app quit called\n", stamp);
    return Data();
  }
};

class Info : public AppCommand {
 public:
  Info() : AppCommand("info") {}
  Result<Data> Execute(Cmd) override { return Data(BuildInfo()); }
};

class NetStatus : public AppCommand {
 public:
  NetStatus() : AppCommand("netStatus") {}
  Result<Data> Execute(Cmd request) override {
    NetStatusParams params;
    if (auto decoded = request.ParamsToStruct(params); !decoded) return Fail(decoded.error());
    bus::Publish(bus::BusNetworkStatus, params.status);
    return Data();
  }
};

class GetSettings : public AppCommand {
 public:
  explicit GetSettings(settings::Store& store) : AppCommand("settings"), store_(store) {}
  Result<Data> Execute(Cmd) override {
    return Data(settings::JsonWithoutTokens(store_.GetSettings()));
  }

 private:
  settings::Store& store_;
};

class SetSettings : public AppCommand {
 public:
  explicit SetSettings(settings::Store& store) : AppCommand("setSettings"), store_(store) {}
  Result<Data> Execute(Cmd request) override {
    SetSettingsParams params;
    if (auto decoded = request.ParamsToStruct(params); !decoded) return Fail(decoded.error());
    if (auto set = store_.SetSettings(params.settings.is_null() ? nlohmann::json::object()
                                                                : params.settings);
        !set)
      return Fail(set.error());
    return Data();
  }

 private:
  settings::Store& store_;
};

class GetData : public AppCommand {
 public:
  explicit GetData(data::AppData& data) : AppCommand("data"), data_(data) {}
  Result<Data> Execute(Cmd request) override {
    KeyParams params;
    if (auto decoded = request.ParamsToStruct(params); !decoded) return Fail(decoded.error());
    auto value = data_.Read(params.key);
    if (!value) return Fail(value.error());
    return Data(std::move(*value));
  }

 private:
  data::AppData& data_;
};

class SetData : public AppCommand {
 public:
  explicit SetData(data::AppData& data) : AppCommand("setData"), data_(data) {}
  Result<Data> Execute(Cmd request) override {
    SetDataParams params;
    if (auto decoded = request.ParamsToStruct(params); !decoded) return Fail(decoded.error());
    if (auto written = data_.Write(params.key, params.data); !written) return Fail(written.error());
    return Data();
  }

 private:
  data::AppData& data_;
};

class DeleteData : public AppCommand {
 public:
  explicit DeleteData(data::AppData& data) : AppCommand("deleteData"), data_(data) {}
  Result<Data> Execute(Cmd request) override {
    KeyParams params;
    if (auto decoded = request.ParamsToStruct(params); !decoded) return Fail(decoded.error());
    if (auto deleted = data_.Delete(params.key); !deleted) return Fail(deleted.error());
    return Data();
  }

 private:
  data::AppData& data_;
};

class Restart : public AppCommand {
 public:
  Restart() : AppCommand("restart") {}
  Result<Data> Execute(Cmd) override {
    RestartRequest().store(1);
    return Data();
  }
};

// The build's platform and architecture in the release service's words.
constexpr const char* kPlatform = "linux";
#if defined(__x86_64__)
constexpr const char* kArch = "amd64";
#elif defined(__aarch64__)
constexpr const char* kArch = "arm64";
#else
constexpr const char* kArch = "unknown";
#endif

}  // namespace

std::atomic<int>& RestartRequest() {
  static std::atomic<int> request{0};
  return request;
}

nlohmann::json BuildInfo() {
  std::string base = kReleaseServiceUrl;
  return {{"version", kVersion},
          {"channel", "beta"},
          {"environment", "production"},
          {"platform", kPlatform},
          {"arch", kArch},
          {"downloadUrl", base + "/dl/pellar/beta/" + kPlatform + "/" + kArch},
          {"latestReleaseUrl", base + "/api/v1/releases/pellar/beta/latest"}};
}

std::vector<std::shared_ptr<rpc::CmdInterface>> Commands(settings::Store& settings,
                                                         data::AppData& data) {
  return {std::make_shared<Quit>(),
          std::make_shared<Info>(),
          std::make_shared<NetStatus>(),
          std::make_shared<GetSettings>(settings),
          std::make_shared<SetSettings>(settings),
          std::make_shared<GetData>(data),
          std::make_shared<SetData>(data),
          std::make_shared<DeleteData>(data),
          std::make_shared<Restart>()};
}

}  // namespace pellar::app
