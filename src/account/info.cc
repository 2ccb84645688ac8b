/*
 * Gives the paths of the secret members and the nlohmann conversions of Info and OAuthToken, which
 * rest on the decode field lists declared in info.h.
 */
#include "account/info.h"

namespace pellar::account {
using nlohmann::json;

const std::vector<json::json_pointer>& TokenFields() {
  // A function-local static, built once on the first call; the returned reference stays valid for
  // the whole run.
  static const std::vector<json::json_pointer> fields = {
      json::json_pointer("/cloudToken"), json::json_pointer("/OAuthToken"),
      json::json_pointer("/soundcloud/accessToken"), json::json_pointer("/dropbox/accessToken"),
      json::json_pointer("/spotify/authData")};
  return fields;
}

// Reading never fails: a member that cannot be read keeps its value.
void to_json(json& j, const OAuthToken& t) { j = decode::Encode(t); }
void from_json(const json& j, OAuthToken& t) {
  (void)decode::Decode(j, t, {.skip_bad_members = true});
}
void to_json(json& j, const Info& info) { j = decode::Encode(info); }
void from_json(const json& j, Info& info) {
  (void)decode::Decode(j, info, {.skip_bad_members = true});
}

}  // namespace pellar::account
