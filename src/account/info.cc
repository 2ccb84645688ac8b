#include "account/info.h"

namespace pellar::account {
namespace {

using nlohmann::json;

// Reads one member; a missing, null or ill-typed member leaves `out` as it was, so a
// damaged record never throws out of this package.
template <class T>
void Take(const json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  try {
    T value = it->template get<T>();
    out = std::move(value);
  } catch (const json::exception&) {
  }
}

}  // namespace

const std::vector<json::json_pointer>& TokenFields() {
  static const std::vector<json::json_pointer> fields = {
      json::json_pointer("/cloudToken"), json::json_pointer("/OAuthToken"),
      json::json_pointer("/soundcloud/accessToken"), json::json_pointer("/dropbox/accessToken"),
      json::json_pointer("/spotify/authData")};
  return fields;
}

void to_json(json& j, const OAuthToken& t) {
  j = {{"access_token", t.access_token},
       {"token_type", t.token_type},
       {"refresh_token", t.refresh_token},
       {"expiry", t.expiry}};
}

void from_json(const json& j, OAuthToken& t) {
  if (!j.is_object()) return;
  Take(j, "access_token", t.access_token);
  Take(j, "token_type", t.token_type);
  Take(j, "refresh_token", t.refresh_token);
  Take(j, "expiry", t.expiry);
}

void to_json(json& j, const Info& info) {
  j = {{"userId", info.user_id},
       {"email", info.email},
       {"firstName", info.first_name},
       {"lastName", info.last_name},
       {"cloudToken", info.cloud_token},
       {"servers", info.servers.empty() ? json(nullptr) : json(info.servers)},
       {"soundcloud",
        {{"clientId", info.soundcloud.client_id}, {"accessToken", info.soundcloud.access_token}}},
       {"dropbox", {{"accessToken", info.dropbox.access_token}}},
       {"spotify", {{"username", info.spotify.username}, {"authData", info.spotify.auth_data}}},
       {"gaParams", {{"cid", info.ga_params.cid}, {"uid", info.ga_params.uid}}},
       {"OAuthToken", info.oauth_token ? json(*info.oauth_token) : json(nullptr)}};
}

void from_json(const json& j, Info& info) {
  if (!j.is_object()) return;
  Take(j, "userId", info.user_id);
  Take(j, "email", info.email);
  Take(j, "firstName", info.first_name);
  Take(j, "lastName", info.last_name);
  Take(j, "cloudToken", info.cloud_token);
  Take(j, "servers", info.servers);
  if (auto it = j.find("soundcloud"); it != j.end() && it->is_object()) {
    Take(*it, "clientId", info.soundcloud.client_id);
    Take(*it, "accessToken", info.soundcloud.access_token);
  }
  if (auto it = j.find("dropbox"); it != j.end() && it->is_object())
    Take(*it, "accessToken", info.dropbox.access_token);
  if (auto it = j.find("spotify"); it != j.end() && it->is_object()) {
    Take(*it, "username", info.spotify.username);
    Take(*it, "authData", info.spotify.auth_data);
  }
  if (auto it = j.find("gaParams"); it != j.end() && it->is_object()) {
    Take(*it, "cid", info.ga_params.cid);
    Take(*it, "uid", info.ga_params.uid);
  }
  if (auto it = j.find("OAuthToken"); it != j.end() && it->is_object()) {
    OAuthToken token;
    from_json(*it, token);
    info.oauth_token = token;
  }
}

}  // namespace pellar::account
