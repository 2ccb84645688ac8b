#include "fakes/standins.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace pellar::fakes {
namespace {

constexpr const char* kMeasurementId = "G-STANDIN001";
constexpr const char* kMeasurementSecret = "standin-api-secret";

template <class T>
Status Keep(Result<std::unique_ptr<T>> started, std::unique_ptr<T>& into, const char* what) {
  if (!started) return Fail(started.error().wrap(std::string("could not start the ") + what));
  into = std::move(*started);
  return {};
}

Status Seed(FakeStorage& storage, const std::filesystem::path& music) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (auto it = std::filesystem::recursive_directory_iterator(music, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) files.push_back(it->path());
  if (ec) return Fail("could not list " + music.string() + ": " + ec.message());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Fail("could not read " + file.string());
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    storage.Put("Music/" + file.lexically_relative(music).generic_string(), std::move(content));
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<Standins>> Standins::Start(StandinsOptions options) {
  std::unique_ptr<Standins> s(new Standins);
  for (Status started :
       {Keep(FakeAccountService::Start({.tls = true}), s->account_, "account"),
        Keep(FakeCloud::Start(), s->cloud_, "cloud library"),
        Keep(FakeStorage::Start({.keep_bodies = options.keep_bodies}), s->storage_, "storage"),
        Keep(ReleaseService::Start(), s->releases_, "release service"),
        Keep(FakeMeasurementService::Start(), s->measurement_, "measurement"),
        Keep(FakeArtworkService::Start(), s->artwork_, "artwork")})
    if (!started) return Fail(started.error());
  nlohmann::json details = FakeAccountService::DefaultDetails();
  details["fileCloud"] = {{"token", s->storage_->token()}, {"clouds", {s->storage_->host()}}};
  s->account_->SetDetails(std::move(details));
  s->cloud_->KeepCounts(true);
  // The artwork service takes the tokens that the account service issued and still honours.
  s->artwork_->CheckTokens([account = s->account_.get()](const std::string& token) {
    return account->IsCurrent(token);
  });
  if (!options.music.empty())
    if (Status seeded = Seed(*s->storage_, options.music); !seeded) return Fail(seeded.error());
  return s;
}

Settings Standins::ServiceSettings(const std::string& ca_file) const {
  const std::string cloud = cloud_->server().target();
  return {
      {"account_service_url", account_->url()},
      {"oauth_client_id", account_->options().client_id},
      {"oauth_client_secret", account_->options().client_secret},
      {"ga_host", measurement_->host()},
      {"ga_measurement_id", kMeasurementId},
      {"ga_api_secret", kMeasurementSecret},
      {"release_service_url", releases_->url()},
      {"update_public_key", std::string(kTestReleasePublicKeyHex)},
      {"api_server_address", cloud},
      // The cloud library's own TLS server: its chain ends at the test authority.
      {"certs_site_address", cloud},
      {"storage_account_url", "https://" + storage_->host() + "/json/"},
      {"cloud_storage_domain", storage_->file_server().host()},
      {"artwork_service_url", artwork_->url()},
      {"ca_file", ca_file},
  };
}

std::string SettingsJson(const Settings& settings) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const auto& [key, value] : settings) json[key] = value;
  return json.dump(2) + "\n";
}

std::string SettingsEnvironment(const Settings& settings) {
  std::string lines;
  for (const auto& [key, value] : settings) {
    lines += "PELLAR_";
    for (char c : key) lines += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    lines += "=" + value + "\n";
  }
  return lines;
}

}  // namespace pellar::fakes
