// The commands of the account endpoint. No part of this program signs in through them; the
// account comes from the account service at sign-in instead.

#include <algorithm>
#include <cctype>
#include <chrono>

#include <nlohmann/json.hpp>

#include "lib/openssl/sha1.h"
#include "lib/openssl/sha256.h"
#include "qozcloud/client.h"

namespace pellar::qozcloud {
// Read from the answers.
inline constexpr auto DecodeFields(const AccountDevice*) {
  using decode::Field;
  // Maps the answer's JSON keys onto the device fields; Devices decodes its list through this.
  return decode::Fields(Field{"deviceID", &AccountDevice::device_id},
                        Field{"name", &AccountDevice::name}, Field{"t", &AccountDevice::t});
}

namespace {

using Json = nlohmann::ordered_json;

// What the signed commands send as "sign".
std::string SignData(const std::string& text) { return openssl::Hex(openssl::Sha256(text)); }

// Lower-cases byte by byte through std::tolower, casting to unsigned char so that negative char
// values are valid input.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string TrimSpace(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return "";
  // Keeps the span from the first to the last non-space character: "  ab c \n" gives "ab c". A
  // text of only spaces has already returned "".
  return text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

// The configured device, in the shape the sign-in commands send it.
Json DeviceJson(const Device& d) { return {{"id", d.id}, {"name", d.name}, {"t", d.t}}; }

// The register answer's fields; only login and crypted reach the caller.
struct RegisterAnswer {
  std::string cmd;
  int64_t status = 0;
  std::string login, crypted;
};
inline constexpr auto DecodeFields(const RegisterAnswer*) {
  using decode::Field;
  return decode::Fields(
      Field{"cmd", &RegisterAnswer::cmd}, Field{"status", &RegisterAnswer::status},
      Field{"login", &RegisterAnswer::login}, Field{"crypted", &RegisterAnswer::crypted});
}
struct DevicesAnswer {
  std::vector<AccountDevice> devices;
  int64_t status = 0;
};
inline constexpr auto DecodeFields(const DevicesAnswer*) {
  using decode::Field;
  return decode::Fields(Field{"devices", &DevicesAnswer::devices},
                        Field{"status", &DevicesAnswer::status});
}

// Decodes a parsed answer into T through its DecodeFields list and turns a decode failure into an
// error result.
template <class T>
Result<T> DecodeAnswer(const nlohmann::json& answer) {
  T out;
  if (Status s = decode::Decode(answer, out); !s) return Fail(s.error());
  return out;
}

}  // namespace

// Sends one command to the account address. A null answer pointer means only success or failure is
// wanted. An empty answer member becomes a null JSON value instead of being parsed.
Status Client::AccountCommand(const Context& ctx, const std::string& body,
                              nlohmann::json* answer) const {
  Reply reply = Request(ctx, config_.storage_account_url, body);
  if (reply.error) return Fail(*reply.error);
  if (!answer) return {};
  *answer = reply.answer.empty() ? nlohmann::json() : nlohmann::json::parse(reply.answer);
  return {};
}

// The account is replaced only after the answer decodes as a Profile, so a failed sign-in keeps
// the previous account. The write lock keeps AccountData readers from seeing a half-written
// account.
Status Client::LoginWith(const Context& ctx, const std::string& email, const std::string& body) {
  nlohmann::json answer;
  if (Status s = AccountCommand(ctx, body, &answer); !s) return s;
  auto profile = DecodeAnswer<Profile>(answer);
  if (!profile) return Fail(profile.error());
  thread::WriterLock lock(mutex_);
  account_ = {.email = email, .profile = std::move(*profile)};
  return {};
}

// Both e-mail sign-ins share this body; only the secret's key differs, "password" or "crypted".
// The e-mail is lower-cased and the secret is trimmed of surrounding white space.
Status Client::LoginByEmail(const Context& ctx, const std::string& email, const char* secret_key,
                            const std::string& secret) {
  return LoginWith(ctx, email,
                   Json{{"login",
                         {{"source", "email"},
                          {"login", Lower(email)},
                          {secret_key, TrimSpace(secret)},
                          {"device", DeviceJson(config_.device)}}}}
                       .dump());
}

Status Client::Login(const Context& ctx, const std::string& email, const std::string& password) {
  return LoginByEmail(ctx, email, "password", password);
}

Status Client::LoginCrypted(const Context& ctx, const std::string& email,
                            const std::string& crypted) {
  return LoginByEmail(ctx, email, "crypted", crypted);
}

// Signs in with an empty e-mail, so the stored account holds only the profile.
Status Client::LoginWithFacebook(const Context& ctx, const std::string& token) {
  return LoginWith(
      ctx, "",
      Json{{"login",
            {{"source", "facebook"}, {"token", token}, {"device", DeviceJson(config_.device)}}}}
          .dump());
}

// Unlike the sign-ins, this sends login and password exactly as given and stores nothing in the
// client.
Result<RegisterResult> Client::Register(const Context& ctx, const std::string& login,
                                        const std::string& password) const {
  nlohmann::json answer;
  const std::string body =
      Json{{"register", {{"source", "email"}, {"login", login}, {"password", password}}}}.dump();
  if (Status s = AccountCommand(ctx, body, &answer); !s) return Fail(s.error());
  auto decoded = DecodeAnswer<RegisterAnswer>(answer);
  if (!decoded) return Fail(decoded.error());
  return RegisterResult{decoded->login, decoded->crypted};
}

// The answer is judged by the request's outcome alone. Any success means the account exists, and a
// service error with status 7 means it does not. Every other failure, including transport errors,
// is returned as an error.
Result<bool> Client::IsAccountExists(const Context& ctx, const std::string& email) const {
  const std::string body =
      Json{{"checkLogin",
            {{"email", email}, {"sign", SignData(email + config_.passwords.account_update)}}}}
          .dump();
  Reply reply = Request(ctx, config_.storage_account_url, body);
  if (!reply.error) return true;
  if (reply.request_error && reply.request_error->response.answer.status == 7) return false;
  return Fail(*reply.error);
}

// Uses the stored account's e-mail and signs it the same way checkLogin does: e-mail followed by
// the account-update secret.
Status Client::ActivateAccount(const Context& ctx) const {
  const std::string email = AccountData().email;
  return AccountCommand(
      ctx,
      Json{{"activate",
            {{"email", email}, {"sign", SignData(email + config_.passwords.account_update)}}}}
          .dump(),
      nullptr);
}

// The signature covers e-mail, new password, the timestamp in seconds and the account-update
// secret, in that order. The same timestamp goes out as changeTime, so the signed value and the
// sent value agree.
Status Client::ChangePassword(const Context& ctx, const std::string& password) const {
  const std::string email = AccountData().email;
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::string sign =
      SignData(email + password + std::to_string(now) + config_.passwords.account_update);
  return AccountCommand(
      ctx,
      Json{{"passwd",
            {{"email", email}, {"password", password}, {"changeTime", now}, {"sign", sign}}}}
          .dump(),
      nullptr);
}

// Lists the devices for the stored account's token; the token is read once, under the reader lock,
// through AccountData.
Result<std::vector<AccountDevice>> Client::Devices(const Context& ctx) const {
  nlohmann::json answer;
  const std::string body = Json{{"devices", {{"token", AccountData().profile.token}}}}.dump();
  if (Status s = AccountCommand(ctx, body, &answer); !s) return Fail(s.error());
  auto decoded = DecodeAnswer<DevicesAnswer>(answer);
  if (!decoded) return Fail(decoded.error());
  return decoded->devices;
}

// This is the same wipe command as WipeAccount; the keepuser member is the only difference.
Status Client::WipeFiles(const Context& ctx) const {
  return AccountCommand(
      ctx, Json{{"wipe", {{"token", AccountData().profile.token}, {"keepuser", true}}}}.dump(),
      nullptr);
}

Status Client::WipeAccount(const Context& ctx) const {
  return AccountCommand(ctx, Json{{"wipe", {{"token", AccountData().profile.token}}}}.dump(),
                        nullptr);
}

}  // namespace pellar::qozcloud
