/*
 * Implements the OAuth client's pieces: form encoding, the authorization address and the token
 * endpoint round trip. RequestToken posts a form body with the client's Basic credentials through
 * curl::Client and hands the reply's status and body to ReadTokenAnswer. That reader turns error
 * answers into messages and success answers into a TokenAnswer whose expiry is an absolute time
 * computed from `now`.
 */
#include "account/oauth_client.h"

#include <nlohmann/json.hpp>

#include "account/token.h"
#include "lib/openssl/base64.h"

namespace pellar::account {
namespace {

using nlohmann::json;

// One mebibyte, passed as the reply's max_body.
constexpr int64_t kMaxTokenAnswer = 1 << 20;

// Keeps the RFC 3986 unreserved characters and writes each other byte as %XX in uppercase hex, so
// "a b/é" gives "a+b%2F%C3%A9" and a literal "+" gives "%2B".
void AppendEscaped(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // The high four bits pick the first digit and the low four the second; iterating as unsigned
      // char keeps both indexes within 0..15.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

// A missing member or one that is not a string yields "", so a numeric "error" adds nothing to the
// message.
std::string AnswerText(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Status OAuthConfig::Check() const {
  // Only the first empty setting is named: with both the id and the secret empty, the text says
  // "no OAuth client id".
  const char* missing = client_id.empty()             ? "OAuth client id"
                        : client_secret.empty()       ? "OAuth client secret"
                        : account_service_url.empty() ? "account service address"
                                                      : nullptr;
  if (missing) return Fail(std::string("sign-in is not configured: no ") + missing);
  return {};
}

std::string FormEscape(std::string_view text) {
  std::string out;
  AppendEscaped(text, out);
  return out;
}

std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out;
  for (const auto& [key, value] : values) {
    // Since '=' is always written, out is non-empty after any pair, so the separator also appears
    // between pairs with empty keys and values.
    if (!out.empty()) out.push_back('&');
    AppendEscaped(key, out);
    out.push_back('=');
    AppendEscaped(value, out);
  }
  return out;
}

std::string AuthCodeURL(const OAuthConfig& config, std::string_view state,
                        std::string_view code_challenge) {
  // The keys are listed here in alphabetical order, and each later emplace_back keeps that order;
  // redirect_uri is left out while the redirect address is empty.
  std::vector<std::pair<std::string, std::string>> query = {
      {"access_type", "offline"},
      {"client_id", config.client_id},
      {"code_challenge", std::string(code_challenge)},
      {"code_challenge_method", "S256"}};
  if (!config.redirect_url.empty()) query.emplace_back("redirect_uri", config.redirect_url);
  query.emplace_back("response_type", "code");
  query.emplace_back("state", std::string(state));
  return config.AuthURL() + "?" + FormEncode(query);
}

Result<TokenAnswer> ReadTokenAnswer(long status, std::string_view body,
                                    std::chrono::system_clock::time_point now) {
  // Parsing without exceptions yields a discarded value on bad JSON, which is not an object, so a
  // non-JSON error body still gives the status message.
  json answer = json::parse(body, nullptr, false);
  // For example, status 400 with {"error":"invalid_grant","error_description":"x"} gives "could
  // not fetch token: status 400: invalid_grant: x"; the description is added only when "error" is
  // present.
  if (status < 200 || status > 299) {
    std::string text = "could not fetch token: status " + std::to_string(status);
    if (answer.is_object() && !AnswerText(answer, "error").empty()) {
      text += ": " + AnswerText(answer, "error");
      if (auto description = AnswerText(answer, "error_description"); !description.empty())
        text += ": " + description;
    }
    return Fail(text);
  }
  if (!answer.is_object()) return Fail("could not read token answer: not a JSON object");
  TokenAnswer out;
  out.token.access_token = AnswerText(answer, "access_token");
  if (out.token.access_token.empty()) return Fail("server response missing access_token");
  out.token.token_type = AnswerText(answer, "token_type");
  out.token.refresh_token = AnswerText(answer, "refresh_token");
  // A missing or null expires_in leaves expiry empty, meaning the token never expires.
  if (auto it = answer.find("expires_in"); it != answer.end() && !it->is_null()) {
    int64_t seconds = 0;
    if (it->is_number_integer()) {
      seconds = it->get<int64_t>();
    } else if (it->is_string()) {
      const std::string& text = it->get_ref<const std::string&>();
      try {
        size_t used = 0;
        // The used-length check rejects trailing text such as "3600s"; stoll's throw on
        // non-numbers or out-of-range values is caught below.
        seconds = std::stoll(text, &used);
        if (used != text.size()) return Fail("could not read token answer: bad expires_in");
      } catch (const std::exception&) {
        return Fail("could not read token answer: bad expires_in");
      }
    } else {
      return Fail("could not read token answer: bad expires_in");
    }
    // Keeps the expiry within the calendar the time form can write.
    if (seconds < 0 || seconds > int64_t{100} * 365 * 24 * 3600)
      return Fail("could not read token answer: bad expires_in");
    // Zero seconds leaves no expiry; 3600 with now at 12:00:00 UTC gives an expiry one hour later,
    // at 13:00:00.
    if (seconds > 0) out.token.expiry = FormatUtcTime(now + std::chrono::seconds(seconds));
  }
  // The whole answer, token members included, becomes the extra fields that ParseExtra reads.
  out.extra = std::move(answer);
  return out;
}

Result<TokenAnswer> RequestToken(const curl::Client& http, const OAuthConfig& config,
                                 const std::vector<std::pair<std::string, std::string>>& form,
                                 const Context& ctx, std::chrono::system_clock::time_point now) {
  // Both parts form-escaped, as RFC 6749 section 2.3.1 asks.
  std::string credentials = FormEscape(config.client_id) + ":" + FormEscape(config.client_secret);
  auto reply =
      http.Do(ctx, {.url = config.TokenURL(),
                    .method = "POST",
                    .headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                                {"Accept", "application/json"},
                                {"Authorization", "Basic " + openssl::Base64(credentials)}},
                    .body = FormEncode(form),
                    .max_body = kMaxTokenAnswer});
  // Only a failed request is wrapped here; a reply that arrived, whatever its status, goes to
  // ReadTokenAnswer, which judges the status.
  if (!reply) return Wrap(reply, "could not fetch token");
  return ReadTokenAnswer(reply->status, reply->body, now);
}

}  // namespace pellar::account
