/*
 * Tests ReadServiceSettings through a helper that writes an optional settings file into a
 * temporary folder and answers variable lookups from a map. A table of cases checks how file
 * values, environment values and defaults combine, and which single problem each bad file reports.
 * Other tests check that every variable reaches its field, that millisecond settings are
 * range-checked, and that a CA file is kept only when it holds a certificate. Problem texts must
 * name the settings file and must never echo the values they reject.
 */
#include "cmd/pellar/service_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>

#include "fakes/test_certificates.h"
#include "testing/temp_dir.h"

namespace pellar::startup {
namespace {

using Env = std::map<std::string, std::string>;

// The temporary ofstream is closed at the end of its statement, so the file is complete before it
// is read. Passing nullopt leaves no file at all.
ServiceSettings Read(const testing::TempDir& dir, const std::optional<std::string>& file,
                     const Env& env) {
  const auto path = dir / kServiceSettingsFile;
  if (file) std::ofstream(path) << *file;
  // Returns nullptr for names not in the map, as getenv does for unset variables; the pointers
  // stay valid while `env` lives.
  return ReadServiceSettings(path, [&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

// Puts each problem on its own line for failure messages.
std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  return all;
}

TEST(ServiceSettingsTest, FileEnvironmentAndDefaults) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file
    Env env;
    std::string api, domain, client_secret, account;
    std::string problem;  // a part of the one reported problem; "" for none
  };
  const std::string defaults_account = "https://account.pellar.app";
  // The cases show that an empty variable does not override the file, that one non-string value
  // discards the whole file (even a valid address), and that an unknown key is skipped while the
  // other keys are kept.
  const Case cases[] = {
      {"no file", std::nullopt, {}, "api.pellar.app:443", "pellar.app", "", defaults_account, ""},
      {"file only",
       R"({"api_server_address": "127.0.0.1:4000", "cloud_storage_domain": "localhost",
           "oauth_client_secret": "s3cret", "account_service_url": "https://127.0.0.1:4001"})",
       {},
       "127.0.0.1:4000",
       "localhost",
       "s3cret",
       "https://127.0.0.1:4001",
       ""},
      {"environment over file",
       R"({"api_server_address": "127.0.0.1:4000", "oauth_client_secret": "s3cret"})",
       {{"PELLAR_API_SERVER_ADDRESS", "127.0.0.1:5000"}, {"PELLAR_OAUTH_CLIENT_SECRET", ""}},
       "127.0.0.1:5000",
       "pellar.app",
       "s3cret",  // an empty variable counts as unset
       defaults_account,
       ""},
      {"environment without file",
       std::nullopt,
       {{"PELLAR_CLOUD_STORAGE_DOMAIN", "storage.test"}},
       "api.pellar.app:443",
       "storage.test",
       "",
       defaults_account,
       ""},
      {"empty value in the file",
       R"({"api_server_address": ""})",
       {},
       "api.pellar.app:443",
       "pellar.app",
       "",
       defaults_account,
       ""},
      {"not JSON",
       R"({"oauth_client_secret": s3cret-in-a-broken-file)",
       {},
       "api.pellar.app:443",
       "pellar.app",
       "",
       defaults_account,
       "not a JSON object; the defaults are used"},
      {"not an object",
       R"(["s3cret"])",
       {},
       "api.pellar.app:443",
       "pellar.app",
       "",
       defaults_account,
       "not a JSON object"},
      {"a value not a string",
       R"({"api_server_address": "127.0.0.1:4000", "oauth_client_secret": 12345})",
       {},
       "api.pellar.app:443",
       "pellar.app",
       "",
       defaults_account,
       "the value of \"oauth_client_secret\" is not a string; the defaults are used"},
      {"unknown key skipped",
       R"({"api_server_adress": "127.0.0.1:4000", "cloud_storage_domain": "localhost"})",
       {},
       "api.pellar.app:443",
       "localhost",
       "",
       defaults_account,
       "unknown key \"api_server_adress\" skipped"},
      {"empty file",
       "",
       {},
       "api.pellar.app:443",
       "pellar.app",
       "",
       defaults_account,
       "not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case, so no file carries over from an earlier case.
    testing::TempDir dir;
    const ServiceSettings s = Read(dir, c.file, c.env);
    EXPECT_EQ(s.api_server_address, c.api);
    EXPECT_EQ(s.cloud_storage_domain, c.domain);
    EXPECT_EQ(s.oauth.client_secret, c.client_secret);
    EXPECT_EQ(s.oauth.account_service_url, c.account);
    if (c.problem.empty()) {
      EXPECT_TRUE(s.problems.empty()) << Joined(s.problems);
    } else {
      // On a wrong count the whole test returns, so later cases do not run.
      ASSERT_EQ(s.problems.size(), 1u) << Joined(s.problems);
      EXPECT_NE(s.problems[0].find(c.problem), std::string::npos) << s.problems[0];
      EXPECT_NE(s.problems[0].find(kServiceSettingsFile), std::string::npos) << s.problems[0];
      // "s3cret" appears in several file bodies, including the unparsable one; no problem text may
      // contain it.
      EXPECT_EQ(s.problems[0].find("s3cret"), std::string::npos) << s.problems[0];
    }
  }
}

// Sets every variable at once with no file and checks that each reaches its own field.
TEST(ServiceSettingsTest, EveryKeyHasItsVariable) {
  testing::TempDir dir;
  const Env env = {{"PELLAR_ACCOUNT_SERVICE_URL", "https://a.test"},
                   {"PELLAR_OAUTH_CLIENT_ID", "id"},
                   {"PELLAR_OAUTH_CLIENT_SECRET", "secret"},
                   {"PELLAR_GA_HOST", "ga.test"},
                   {"PELLAR_GA_MEASUREMENT_ID", "G-0123456789"},
                   {"PELLAR_GA_API_SECRET", "ga-secret"},
                   {"PELLAR_RELEASE_SERVICE_URL", "https://r.test"},
                   {"PELLAR_UPDATE_PUBLIC_KEY", std::string(64, 'a')},
                   {"PELLAR_API_SERVER_ADDRESS", "api.test:1"},
                   {"PELLAR_CERTS_SITE_ADDRESS", "site.test:2"},
                   {"PELLAR_STORAGE_ACCOUNT_URL", "https://s.test/json/"},
                   {"PELLAR_CLOUD_STORAGE_DOMAIN", "s.test"},
                   {"PELLAR_ARTWORK_SERVICE_URL", "https://art.test"},
                   {"PELLAR_COMMAND_TIMEOUT", "2500"},
                   {"PELLAR_LIBRARY_RATE_WINDOW", "250"}};
  const ServiceSettings s = Read(dir, std::nullopt, env);
  EXPECT_TRUE(s.problems.empty()) << Joined(s.problems);
  EXPECT_EQ(s.oauth.account_service_url, "https://a.test");
  EXPECT_EQ(s.oauth.client_id, "id");
  EXPECT_EQ(s.oauth.client_secret, "secret");
  EXPECT_EQ(s.analytics.ga.host, "ga.test");
  EXPECT_EQ(s.analytics.measurement_id, "G-0123456789");
  EXPECT_EQ(s.analytics.api_secret, "ga-secret");
  EXPECT_EQ(s.update.release_service_url, "https://r.test");
  // The 64 hex digits "a" decode to 32 bytes of 0xaa.
  EXPECT_EQ(s.update.public_key, std::string(32, '\xaa'));
  EXPECT_EQ(s.api_server_address, "api.test:1");
  EXPECT_EQ(s.certs_site_address, "site.test:2");
  EXPECT_EQ(s.storage_account_url, "https://s.test/json/");
  EXPECT_EQ(s.cloud_storage_domain, "s.test");
  EXPECT_EQ(s.artwork_service_url, "https://art.test");
  EXPECT_EQ(s.command_timeout, std::chrono::milliseconds(2500));
  EXPECT_EQ(s.library_rate_window, std::chrono::milliseconds(250));
}

// A setting of milliseconds that is not a whole number from 1 to a day is reported, without its
// value, and the default holds.
void ExpectWholeMilliseconds(const std::string& variable,
                             std::chrono::milliseconds ServiceSettings::*setting,
                             std::chrono::milliseconds fallback) {
  using std::chrono::milliseconds;
  // Values run from 1 ms to one day (86400000 ms). An empty value counts as unset, so the fallback
  // holds and nothing is reported. Signs, units, spaces and overflow are all reported.
  struct Case {
    std::string value;
    milliseconds read;
    bool reported;
  } cases[] = {
      {"", fallback, false},
      {"1", milliseconds(1), false},
      {"86400000", milliseconds(86400000), false},
      {"86400001", fallback, true},
      {"0", fallback, true},
      {"-5", fallback, true},
      {"2s", fallback, true},
      {" 20", fallback, true},
      {"99999999999999999999", fallback, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(variable + "=" + c.value);
    testing::TempDir dir;
    const ServiceSettings s = Read(dir, std::nullopt, {{variable, c.value}});
    // The member pointer selects the field under test, so one helper serves both settings.
    EXPECT_EQ(s.*setting, c.read);
    ASSERT_EQ(s.problems.size(), c.reported ? 1u : 0u) << Joined(s.problems);
    if (c.reported && c.value.size() > 1) {  // "0" is in "30 s", "1" in "1 s"
      EXPECT_EQ(s.problems[0].find(c.value), std::string::npos) << s.problems[0];
    }
  }
}

TEST(ServiceSettingsTest, TheCommandTimeOutIsWholeMilliseconds) {
  // Falls back to 30000 ms.
  ExpectWholeMilliseconds("PELLAR_COMMAND_TIMEOUT", &ServiceSettings::command_timeout,
                          std::chrono::milliseconds(30000));
}

TEST(ServiceSettingsTest, TheLibraryRateWindowIsWholeMilliseconds) {
  // Falls back to 1000 ms.
  ExpectWholeMilliseconds("PELLAR_LIBRARY_RATE_WINDOW", &ServiceSettings::library_rate_window,
                          std::chrono::milliseconds(1000));
}

TEST(ServiceSettingsTest, TheCAFileIsUsedOnlyWhenItHoldsACertificate) {
  testing::TempDir dir;
  const std::string pem = fakes::SharedTestCertificates().ca_pem;
  // A real test CA and a file that is not PEM. A third path is never created.
  std::ofstream(dir / "ca.pem") << pem;
  std::ofstream(dir / "junk.pem") << "not a certificate";
  struct Case {
    std::string file;
    bool used;
  } cases[] = {{(dir / "ca.pem").string(), true},
               {(dir / "junk.pem").string(), false},
               {(dir / "missing.pem").string(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The path is spliced into the JSON string as it is.
    const ServiceSettings s = Read(dir, R"({"ca_file": ")" + c.file + R"("})", {});
    if (c.used) {
      EXPECT_TRUE(s.problems.empty()) << Joined(s.problems);
      EXPECT_EQ(s.ca_file, c.file);
      EXPECT_EQ(s.ca_pem, pem);
      // HttpOptions must carry the same CA file that the settings kept.
      EXPECT_EQ(HttpOptions(s).ca_file, c.file);
    } else {
      ASSERT_EQ(s.problems.size(), 1u) << Joined(s.problems);
      // A junk file and a missing file both report the same single problem and leave both fields
      // empty.
      EXPECT_NE(s.problems[0].find("only the system's roots are trusted"), std::string::npos);
      EXPECT_EQ(s.ca_file, "");
      EXPECT_EQ(s.ca_pem, "");
      EXPECT_EQ(HttpOptions(s).ca_file, "");
    }
  }
}

}  // namespace
}  // namespace pellar::startup
