#include "rpc/redact.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

namespace pellar::rpc {
namespace {

using Json = nlohmann::json;

std::string Cased(std::string name, int (*change)(int)) {
  for (char& c : name) c = static_cast<char>(change(static_cast<unsigned char>(c)));
  return name;
}

// Each secret on its own, in three letter cases, at three depths, beside keys that are not
// secrets (some of them a secret's name with more letters): only the secret is hidden.
TEST(RedactTest, EachSecretNameInAnyCaseAtAnyDepth) {
  const char* secrets[] = {"cloudToken", "OAuthToken",   "accessToken",
                           "authData",   "access_token", "refresh_token"};
  // Puts `member` where a parameter object holds it at some depth.
  const std::pair<const char*, std::function<Json(Json)>> depths[] = {
      {"top", [](Json member) { return member; }},
      {"object",
       [](Json member) {
         return Json{{"settings", member}, {"volume", 0.5}};
       }},
      {"list",
       [](Json member) {
         return Json{{"a", Json::array({Json{{"b", Json::array({1, member})}}})}};
       }},
  };
  for (const char* secret : secrets) {
    for (const std::string& key :
         {std::string(secret), Cased(secret, ::toupper), Cased(secret, ::tolower)}) {
      for (const auto& [depth, place] : depths) {
        SCOPED_TRACE(key + " at " + depth);
        Json given = {{key, {{"value", "s3cr3t"}}},
                      {"email", "e@example.org"},
                      {key + "s", "kept"},
                      {"my" + key, "kept"}};
        Json want = {{key, "[redacted]"},
                     {"email", "e@example.org"},
                     {key + "s", "kept"},
                     {"my" + key, "kept"}};
        EXPECT_EQ(RedactSecrets(place(given)), place(want));
      }
    }
  }
}

}  // namespace
}  // namespace pellar::rpc
