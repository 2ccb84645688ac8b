#include "rpc/message.h"

namespace pellar::rpc {
namespace {

using Json = nlohmann::json;

void AppendMember(std::string& out, std::string_view key, std::string_view value) {
  if (value.empty()) return;
  out += out.size() > 1 ? ",\"" : "\"";
  out += key;
  out += "\":";
  // A string json holding `value`, dumped with the same replacement rule.
  out += DumpJson(Json(std::string(value)));
}

}  // namespace

std::string DumpJson(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string Encode(std::string_view uuid, std::string_view cmd, const Data& data,
                   std::string_view error) {
  std::string out = "{";
  AppendMember(out, "uuid", uuid);
  AppendMember(out, "cmd", cmd);
  if (data) {
    out += out.size() > 1 ? ",\"data\":" : "\"data\":";
    out += DumpJson(*data);
  }
  AppendMember(out, "error", error);
  out += '}';
  return out;
}

}  // namespace pellar::rpc
