/*
 * Turns a token answer into an Info: the token is copied, the user's details come from top-level
 * members, the storage token and hosts from "fileCloud" and the analytics ids from "gaParams".
 * Member matches the JSON type exactly, so a member of another kind reads as absent and its Info
 * member keeps its default.
 */
#include "account/parse_extra.h"

#include "account/token.h"
#include "lib/log/log.h"

namespace pellar::account {
namespace {

using nlohmann::json;

// Returns a pointer into `object`, so it is valid only while the answer lives.
const json* Member(const json& object, const char* key, json::value_t kind) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->type() == kind ? &*it : nullptr;
}

std::string ExtraText(const json& object, const char* key) {
  const json* value = Member(object, key, json::value_t::string);
  return value ? value->get<std::string>() : std::string();
}

}  // namespace

Info ParseExtra(const TokenAnswer& answer) {
  const json& extra = answer.extra;
  Info info;
  info.oauth_token = answer.token;
  info.user_id = ExtraText(extra, "userId");
  info.email = ExtraText(extra, "email");
  info.first_name = ExtraText(extra, "firstName");
  info.last_name = ExtraText(extra, "lastName");
  // An "expiry" member overrides the expiry computed from expires_in; parsing and formatting again
  // writes it in the same time form as that computed one.
  if (Member(extra, "expiry", json::value_t::string)) {
    std::string expiry = ExtraText(extra, "expiry");
    if (auto time = ParseUtcTime(expiry)) {
      info.oauth_token->expiry = FormatUtcTime(*time);
    } else {
      log::Error("could not parse access token expiry date: " + time.error().message());
      info.oauth_token->expiry.clear();
    }
  }
  if (const json* cloud = Member(extra, "fileCloud", json::value_t::object)) {
    info.cloud_token = ExtraText(*cloud, "token");
    // A non-string entry becomes "" and keeps its position, so ["a", 5] gives {"a", ""}; without
    // "clouds" the storage token is still read.
    if (const json* clouds = Member(*cloud, "clouds", json::value_t::array))
      for (const json& host : *clouds)
        info.servers.push_back(host.is_string() ? host.get<std::string>() : std::string());
  }
  if (const json* ga = Member(extra, "gaParams", json::value_t::object)) {
    info.ga_params.cid = ExtraText(*ga, "cid");
    info.ga_params.uid = ExtraText(*ga, "uid");
  }
  return info;
}

}  // namespace pellar::account
