#pragma once
// The signed-in user's account information, as the settings keep it under "accountInfo".

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lib/decode/decode.h"

namespace pellar::account {

// The OAuth 2.0 token; `expiry` is an RFC 3339 time, empty when the token never expires.
struct OAuthToken {
  std::string access_token;
  std::string token_type;
  std::string refresh_token;
  std::string expiry;
  bool operator==(const OAuthToken&) const = default;
};

struct SoundcloudCredentials {
  std::string client_id;
  std::string access_token;
  bool operator==(const SoundcloudCredentials&) const = default;
};
struct DropboxCredentials {
  std::string access_token;
  bool operator==(const DropboxCredentials&) const = default;
};
struct SpotifyCredentials {
  std::string username;
  std::string auth_data;
  bool operator==(const SpotifyCredentials&) const = default;
};
struct GAParams {
  std::string cid;
  std::string uid;
  bool operator==(const GAParams&) const = default;
};

struct Info {
  std::string user_id;
  std::string email;
  std::string first_name;
  std::string last_name;
  std::string cloud_token;
  std::vector<std::string> servers;
  SoundcloudCredentials soundcloud;
  DropboxCredentials dropbox;
  SpotifyCredentials spotify;
  GAParams ga_params;
  std::optional<OAuthToken> oauth_token;
  bool operator==(const Info&) const = default;
};

// The members under their JSON keys: the record's JSON form (decode::Encode) and how it is read
// (decode::Decode).
inline constexpr auto DecodeFields(const OAuthToken*) {
  using decode::Field;
  return decode::Fields(Field{"access_token", &OAuthToken::access_token},
                        Field{"token_type", &OAuthToken::token_type},
                        Field{"refresh_token", &OAuthToken::refresh_token},
                        Field{"expiry", &OAuthToken::expiry});
}
inline constexpr auto DecodeFields(const SoundcloudCredentials*) {
  using decode::Field;
  return decode::Fields(Field{"clientId", &SoundcloudCredentials::client_id},
                        Field{"accessToken", &SoundcloudCredentials::access_token});
}
inline constexpr auto DecodeFields(const DropboxCredentials*) {
  return decode::Fields(decode::Field{"accessToken", &DropboxCredentials::access_token});
}
inline constexpr auto DecodeFields(const SpotifyCredentials*) {
  using decode::Field;
  return decode::Fields(Field{"username", &SpotifyCredentials::username},
                        Field{"authData", &SpotifyCredentials::auth_data});
}
inline constexpr auto DecodeFields(const GAParams*) {
  using decode::Field;
  return decode::Fields(Field{"cid", &GAParams::cid}, Field{"uid", &GAParams::uid});
}
inline constexpr auto DecodeFields(const Info*) {
  using decode::Field;
  return decode::Fields(Field{"userId", &Info::user_id}, Field{"email", &Info::email},
                        Field{"firstName", &Info::first_name}, Field{"lastName", &Info::last_name},
                        Field{"cloudToken", &Info::cloud_token},
                        Field{"servers", &Info::servers, /*null_when_empty=*/true},
                        Field{"soundcloud", &Info::soundcloud}, Field{"dropbox", &Info::dropbox},
                        Field{"spotify", &Info::spotify}, Field{"gaParams", &Info::ga_params},
                        Field{"OAuthToken", &Info::oauth_token});
}

// The JSON paths of the secret members ("cloudToken", "OAuthToken", the two "accessToken"
// members and "authData"): protected in the settings file, left out of what leaves the process.
const std::vector<nlohmann::json::json_pointer>& TokenFields();

// The JSON form, by the field lists above. Reading is lenient: a missing or null member, or one
// that cannot be read, keeps its value.
void to_json(nlohmann::json& j, const OAuthToken& t);
void from_json(const nlohmann::json& j, OAuthToken& t);
void to_json(nlohmann::json& j, const Info& info);
void from_json(const nlohmann::json& j, Info& info);

}  // namespace pellar::account
