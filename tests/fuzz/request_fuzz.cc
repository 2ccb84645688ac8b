// Feeds arbitrary bytes, as a WebSocket text message from the interface, to the request reader
// and the registry: each request is done with exactly once, and one whose uuid a strict JSON
// parser can read is answered with that uuid; never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "lib/log/log.h"
#include "rpc/function_command.h"
#include "rpc/rate_limiter.h"
#include "rpc/registry.h"
#include "rpc/request.h"

namespace {

using Json = nlohmann::json;
using pellar::Result;
using pellar::rpc::Cmd;
using pellar::rpc::Data;

struct TrackParams {
  std::int64_t limit = 0;
  std::string name;
  double volume = 0;
};
PELLAR_FIELDS(TrackParams, limit, name, volume);

pellar::rpc::Registry& TestRegistry() {
  static pellar::rpc::Registry* registry = [] {
    pellar::log::SetLevel(pellar::log::Level::kFatal);  // bad requests are logged; not here
    auto* r = new pellar::rpc::Registry();
    r->SetCommands({
        std::make_shared<pellar::rpc::FunctionCommand>(
            "test", "echo", [](const Cmd& c) -> Result<Data> { return c.params; }),
        std::make_shared<pellar::rpc::FunctionCommand>(
            "library", "tracks",
            [](const Cmd& c) -> Result<Data> {
              auto params = pellar::rpc::Decode<TrackParams>(c);
              if (!params) return pellar::Fail(params.error());
              return Json{{"limit", params->limit}, {"name", params->name}};
            }),
    });
    return r;
  }();
  return *registry;
}

}  // namespace

PELLAR_FUZZ_TARGET(Request)(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  pellar::rpc::RateLimiter limiter;
  int calls = 0;
  std::optional<std::string> reply;
  pellar::rpc::ProcessRequest(text, TestRegistry(), limiter, {}, [&](std::optional<std::string> r) {
    ++calls;
    reply = std::move(r);
  });
  if (calls != 1) std::abort();
  Json strict = Json::parse(text, nullptr, false);
  if (!strict.is_object()) return 0;
  auto uuid = strict.find("uuid");
  if (uuid == strict.end() || !uuid->is_string() || uuid->get_ref<const std::string&>().empty())
    return 0;
  if (!reply) std::abort();
  Json answer = Json::parse(*reply, nullptr, false);
  if (!answer.is_object() || answer.value("uuid", "") != uuid->get_ref<const std::string&>())
    std::abort();
  return 0;
}

// Requests as the interface sends them, and the kinds of damage the reader must survive:
// numbers out of range, lone surrogates, members of the wrong kind, no uuid.
std::vector<std::string> RequestSamples() {
  return {
      R"({"uuid":"1","cmd":"test.echo","params":{"a":[1,2.5,"x",null,true],"b":{"c":"\u00e9"}}})",
      R"({"uuid":"2","cmd":"library.tracks","params":{"limit":1e400,"name":"\ud800x","volume":"NaN"}})",
      R"({"uuid":"3","cmd":"library.tracks","params":{"limit":"12","volume":-0.0}})",
      R"({"uuid":"4","cmd":"app.missing","params":{"token":"secret"}})",
      R"({"cmd":"test.echo","params":{"n":123456789012345678901234567890}})",
      R"({"uuid":7,"cmd":["x"],"params":"p"})",
  };
}
