/*
 * Starts every fake service together, wires them to each other and, given a state folder, saves
 * them there and later starts them again from it. Start reads "state.json" when the folder holds
 * one, installs its certificates before any server starts, starts each server on the kept port (or
 * a free one), restores each service's kept state, then links the account to the storage and the
 * artwork to the account. Save gathers the same pieces from the running services and replaces
 * "state.json" whole. ServiceSettings turns the live addresses into ordered key and value pairs,
 * which SettingsJson and SettingsEnvironment print in two forms.
 */
#include "fakes/standins.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>

#include "fakes/test_certificates.h"
#include "lib/decode/decode.h"
#include "lib/utils/local_file.h"
#include "storage/file_util.h"

namespace pellar::fakes {

// Lists the members by which TestCertificates is read and written, so the kept certificates can
// travel inside KeptState.
PELLAR_FIELDS(TestCertificates, ca_pem, server_pem, server_key_pem);

namespace {

namespace fs = std::filesystem;

// Fixed values that ServiceSettings hands out as the measurement id and secret, the same on every
// start.
constexpr const char* kMeasurementId = "G-STANDIN001";
constexpr const char* kMeasurementSecret = "standin-api-secret";

// Returns the start's error wrapped as "could not start the <what>", or moves the started service
// into `into` and returns success.
template <class T>
Status Keep(Result<std::unique_ptr<T>> started, std::unique_ptr<T>& into, const char* what) {
  if (!started) return Fail(started.error().wrap(std::string("could not start the ") + what));
  into = std::move(*started);
  return {};
}

// The ports of every server, 0 where a free one is taken.
struct Ports {
  uint16_t account = 0;
  uint16_t cloud = 0;
  uint16_t storage = 0;
  uint16_t storage_files = 0;
  uint16_t releases = 0;
  uint16_t measurement = 0;
  uint16_t artwork = 0;
};
// Lets Ports be read and written inside KeptState by these member names.
PELLAR_FIELDS(Ports, account, cloud, storage, storage_files, releases, measurement, artwork);

// What the state folder's "state.json" holds; the storage's bodies are the files of its
// "storage" folder, the artwork those of its "artwork" folder.
struct KeptState {
  // The ports the servers actually had at Save, so a restart binds the same ones and a client's
  // saved addresses stay valid.
  Ports ports;
  TestCertificates certificates;
  // The account, cloud and storage values are whatever each service's State() gave, handed back
  // unchanged to its Restore.
  nlohmann::json account;
  nlohmann::json cloud;
  nlohmann::json storage;
};
PELLAR_FIELDS(KeptState, ports, certificates, account, cloud, storage);

fs::path StateFile(const fs::path& folder) { return folder / "state.json"; }

// A file that cannot be read passes its error through; text that is not JSON, or JSON that does
// not decode into KeptState, fails naming the file.
Result<KeptState> ReadState(const fs::path& folder) {
  const fs::path file = StateFile(folder);
  auto text = storage::ReadWholeFile(file);
  if (!text) return Fail(text.error());
  // With exceptions off, bad JSON yields a discarded value instead of throwing, which the next
  // line turns into an error.
  const nlohmann::json json = nlohmann::json::parse(*text, nullptr, false);
  if (json.is_discarded()) return Fail(file.string() + " is not JSON");
  KeptState state;
  if (Status read = decode::Decode(json, state); !read)
    return Fail(read.error().wrap("could not read " + file.string()));
  return state;
}

// Puts every regular file under `music`, at any depth, into the storage under "Music/" plus its
// relative path with '/' separators; for example music/Album/01.flac becomes
// "Music/Album/01.flac".
Status Seed(FakeStorage& storage, const std::filesystem::path& music) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  // The loop also stops on `ec`, so a listing that fails partway ends here and is reported below
  // instead of seeding part of the folder.
  for (auto it = std::filesystem::recursive_directory_iterator(music, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) files.push_back(it->path());
  if (ec) return Fail("could not list " + music.string() + ": " + ec.message());
  // Sorted so the files are put in the same order on every run, whatever order the directory
  // listing gives.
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

// The steps run in this order: read kept state, certificates, servers, restore, wiring, seed. Any
// failure returns its error, and the partly built Standins is destroyed with it.
Result<std::unique_ptr<Standins>> Standins::Start(StandinsOptions options) {
  // Plain new, because the constructor is private and std::make_unique could not reach it.
  std::unique_ptr<Standins> s(new Standins);
  s->state_ = options.state;
  std::optional<KeptState> kept;
  // A state folder without "state.json" is a fresh start, but state_ is still set, so a later Save
  // writes there.
  if (!options.state.empty() && HoldsState(options.state)) {
    auto read = ReadState(options.state);
    if (!read) return Fail(read.error());
    kept = std::move(*read);
    // Before any server takes the shared ones.
    if (Status used = UseSharedTestCertificates(kept->certificates); !used)
      return Fail(used.error().wrap("could not serve under the kept certificates"));
  }
  // On a fresh start every port is 0, so each server takes a free one.
  const Ports ports = kept ? kept->ports : Ports{};
  const FakeStorageOptions storage{
      .keep_bodies = options.keep_bodies, .port = ports.storage, .file_port = ports.storage_files};
  // Every Keep in the braced list runs, in order, before any result is checked, so all servers are
  // started even when one fails; the first failure found is the one returned.
  for (Status started :
       {Keep(FakeAccountService::Start({.tls = true, .port = ports.account}), s->account_,
             "account"),
        Keep(FakeCloud::Start(ports.cloud), s->cloud_, "cloud library"),
        Keep(FakeStorage::Start(storage), s->storage_, "storage"),
        Keep(ReleaseService::Start(ports.releases), s->releases_, "release service"),
        Keep(FakeMeasurementService::Start(ports.measurement), s->measurement_, "measurement"),
        Keep(FakeArtworkService::Start(true, ports.artwork), s->artwork_, "artwork")})
    if (!started) return Fail(started.error());
  // Restoring comes after all servers run; the storage bodies and artwork images come back from
  // the "storage" and "artwork" subfolders that Save wrote.
  if (kept) {
    for (Status restored : {s->account_->Restore(kept->account), s->cloud_->Restore(kept->cloud),
                            s->storage_->Restore(kept->storage, options.state / "storage"),
                            s->artwork_->RestoreImages(options.state / "artwork")})
      if (!restored)
        return Fail(
            restored.error().wrap("could not take back the state of " + options.state.string()));
  }
  // Set on every start, kept or not, so the user's file cloud always carries this run's storage
  // token and host.
  nlohmann::json details = FakeAccountService::DefaultDetails();
  details["fileCloud"] = {{"token", s->storage_->token()}, {"clouds", {s->storage_->host()}}};
  s->account_->SetDetails(std::move(details));
  // The cloud keeps album and artist counts as records change, which StandinsTest below checks.
  s->cloud_->KeepCounts(true);
  // The artwork service takes the tokens that the account service issued and still honours.
  s->artwork_->CheckTokens([account = s->account_.get()](const std::string& token) {
    return account->IsCurrent(token);
  });
  // Only on a fresh start: with kept state, the seeded files come back with the storage state and
  // would be stored twice.
  if (!kept && !options.music.empty())
    if (Status seeded = Seed(*s->storage_, options.music); !seeded) return Fail(seeded.error());
  return s;
}

// The error_code overload makes a missing or unreadable folder return false instead of throwing.
bool Standins::HoldsState(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(StateFile(folder), ec);
}

// Fails when started without a state folder. Otherwise it saves the cloud and storage first, and
// the storage writes its bodies under state_/"storage" as it does, then the artwork images, and
// finally replaces "state.json".
Status Standins::Save() const {
  if (state_.empty()) return Fail("the stand-ins were started without a state folder");
  auto cloud = cloud_->State();
  if (!cloud) return Fail(cloud.error().wrap("could not save the cloud library"));
  auto storage = storage_->State(state_ / "storage");
  if (!storage) return Fail(storage.error().wrap("could not save the storage"));
  if (Status kept = artwork_->KeepImages(state_ / "artwork"); !kept)
    return Fail(kept.error().wrap("could not save the artwork"));
  // The ports come from the live servers, so ports that were 0 at a fresh start are saved as the
  // ones actually taken. The storage has two servers and so two ports. The dump indents by one,
  // leaves non-ASCII text unescaped and replaces invalid UTF-8 instead of throwing.
  const KeptState state{.ports = {.account = account_->server().port(),
                                  .cloud = cloud_->server().port(),
                                  .storage = storage_->json_server().port(),
                                  .storage_files = storage_->file_server().port(),
                                  .releases = releases_->http().port(),
                                  .measurement = measurement_->server().port(),
                                  .artwork = artwork_->server().port()},
                        .certificates = SharedTestCertificates(),
                        .account = account_->State(),
                        .cloud = std::move(*cloud),
                        .storage = std::move(*storage)};
  // Replaced whole, so that a stop in the middle leaves the last whole one.
  return utils::ReplaceFile(
      StateFile(state_),
      decode::Encode(state).dump(1, ' ', false, nlohmann::json::error_handler_t::replace), 0644);
}

// The order of the pairs is the order of the keys in "services.json" and of the environment lines.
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

// ordered_json keeps the settings' order; a repeated key keeps its first place but takes the later
// value.
std::string SettingsJson(const Settings& settings) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const auto& [key, value] : settings) json[key] = value;
  return json.dump(2) + "\n";
}

// Each key is upper-cased behind "PELLAR_" and its value written as it stands, for example
// ("ca_file", "/tmp/ca.pem") becomes "PELLAR_CA_FILE=/tmp/ca.pem".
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
