#include "account/parse_extra.h"

#include "account/token.h"
#include "lib/log/log.h"

namespace pellar::account {
namespace {

using nlohmann::json;

const json* Member(const json& object, const char* key, json::value_t kind) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->type() == kind ? &*it : nullptr;
}

std::string Text(const json& object, const char* key) {
  const json* value = Member(object, key, json::value_t::string);
  return value ? value->get<std::string>() : std::string();
}

}  // namespace

Info ParseExtra(const TokenAnswer& answer) {
  const json& extra = answer.extra;
  Info info;
  info.oauth_token = answer.token;
  info.user_id = Text(extra, "userId");
  info.email = Text(extra, "email");
  info.first_name = Text(extra, "firstName");
  info.last_name = Text(extra, "lastName");
  if (Member(extra, "expiry", json::value_t::string)) {
    std::string expiry = Text(extra, "expiry");
    if (auto time = ParseUtcTime(expiry)) {
      info.oauth_token->expiry = FormatUtcTime(*time);
    } else {
      log::Error("could not parse access token expiry date: " + time.error().message());
      info.oauth_token->expiry.clear();
    }
  }
  if (const json* cloud = Member(extra, "fileCloud", json::value_t::object)) {
    info.cloud_token = Text(*cloud, "token");
    if (const json* clouds = Member(*cloud, "clouds", json::value_t::array))
      for (const json& host : *clouds)
        info.servers.push_back(host.is_string() ? host.get<std::string>() : std::string());
  }
  if (const json* ga = Member(extra, "gaParams", json::value_t::object)) {
    info.ga_params.cid = Text(*ga, "cid");
    info.ga_params.uid = Text(*ga, "uid");
  }
  return info;
}

}  // namespace pellar::account
