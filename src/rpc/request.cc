#include "rpc/request.h"

#include "lib/log/log.h"
#include "lib/utils/logger.h"
#include "rpc/lenient_json.h"
#include "rpc/redact.h"

namespace pellar::rpc {
namespace {

using Json = nlohmann::json;

// Takes the text member `key` into `out`; false when it is there with another kind.
bool TakeText(const Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// The request in `text`, as far as it can be read; logged when not all of it can. True in
// `too_deep` when it nests deeper than a request may.
Cmd DecodeRequest(std::string_view text, const RequestClient& client, bool& too_deep) {
  Cmd request{.context = client.context, .room = client.room};
  auto [doc, deep] = ParseLeniently(text);
  too_deep = deep;
  bool whole = doc.is_object();
  if (whole) {
    // Both are taken, so that a request whose uuid is bad still names its command.
    const bool uuid_read = TakeText(doc, "uuid", request.uuid);
    const bool cmd_read = TakeText(doc, "cmd", request.cmd);
    whole = uuid_read && cmd_read;
    if (auto it = doc.find("params"); it != doc.end() && !it->is_null()) {
      if (it->is_object()) {
        request.params = std::move(*it);
      } else {
        whole = false;
      }
    }
  }
  if (!whole || deep) {
    // Secrets are hidden whenever the text is JSON at all.
    std::string shown = doc.is_discarded() ? std::string(text) : DumpJson(RedactSecrets(doc));
    log::Error(utils::Sprintf("could not unmarshal message (%s)", {shown}));
  }
  return request;
}

}  // namespace

void ProcessRequest(std::string_view text, Registry& registry, RateLimiter& limiter,
                    const RequestClient& client,
                    std::function<void(std::optional<std::string>)> done) {
  bool too_deep = false;
  Cmd request = DecodeRequest(text, client, too_deep);
  auto answer = [uuid = request.uuid, cmd = request.cmd, context = client.context,
                 done = std::move(done)](Result<Data> outcome) {
    // No reply is written for a client that has gone.
    if (uuid.empty() || context.Done()) return done(std::nullopt);
    if (outcome) {
      done(Encode(uuid, cmd, std::move(*outcome), {}));
    } else {
      done(Encode(uuid, cmd, std::nullopt, outcome.error().message()));
    }
  };
  if (too_deep)
    return answer(Fail(
        "the request nests arrays and objects deeper than " + std::to_string(kMaxDepth) + " levels",
        ErrorCode::kInvalidArgument));
  if (request.Type() == "library") {
    if (auto accepted = limiter.Check(request.ID(), request.params); !accepted)
      return answer(std::unexpected(accepted.error()));
  }
  std::string cmd = request.cmd;
  registry.Execute(std::move(request), [cmd, answer = std::move(answer)](Result<Data> outcome) {
    if (!outcome) log::Error("command error", {{"cmd", cmd}, {"error", outcome.error()}});
    answer(std::move(outcome));
  });
}

}  // namespace pellar::rpc
