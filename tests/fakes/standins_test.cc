// The stand-ins runner as a person or a test uses it: started as a program, it prints the
// settings that point Pellar at it, every address it names answers over the test authority it
// wrote out, and it ends on SIGTERM.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "db/sync/certs.h"
#include "fakes/standins.h"
#include "lib/archive/archive.h"
#include "lib/curl/client.h"
#include "lib/openssl/ed25519.h"
#include "ptypes/objectid/objectid.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace pellar::fakes {
namespace {

using namespace std::chrono_literals;

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class StandinsProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "music" / "Album");
    std::ofstream(dir_ / "music" / "Album" / "01.flac") << "first";
    std::ofstream(dir_ / "music" / "02.mp3") << "second";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = (dir_ / "stdout.txt").string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {PELLAR_STANDINS_EXE, "--music", (dir_ / "music").string(),
                                     "--out", (dir_ / "settings").string()};
    for (std::string& arg : MoreArguments()) args.push_back(std::move(arg));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Key generation and six servers take a moment, longer under the sanitizers.
    bool ended = false;
    pellar::testing::Eventually(
        [&] {
          int status = 0;
          ended = waitpid(pid_, &status, WNOHANG) != 0;
          return ended || Ready();
        },
        60s, 10ms);
    ASSERT_FALSE(ended) << "the runner ended: " << Output();
    ASSERT_TRUE(Ready()) << Output();
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  virtual std::vector<std::string> MoreArguments() { return {}; }
  std::string Output() const { return ReadAll(dir_ / "stdout.txt"); }
  bool Ready() const { return Output().find("\nready\n") != std::string::npos; }
  // The printed "NAME=value" lines.
  std::map<std::string, std::string> Variables() const {
    std::map<std::string, std::string> variables;
    std::istringstream lines(Output());
    for (std::string line; std::getline(lines, line);)
      if (auto eq = line.find('='); eq != std::string::npos && line.starts_with("PELLAR_"))
        variables[line.substr(0, eq)] = line.substr(eq + 1);
    return variables;
  }

  testing::TempDir dir_;
  pid_t pid_ = 0;
};

TEST_F(StandinsProgramTest, ItsAddressesAnswerThroughTheAuthorityItWrote) {
  const std::string output = Output();
  EXPECT_NE(output.find(" Music/Album/01.flac\n"), std::string::npos) << output;
  EXPECT_NE(output.find(" Music/02.mp3\n"), std::string::npos) << output;

  auto v = Variables();
  const std::string ca_file = (dir_ / "settings" / "ca.pem").string();
  EXPECT_EQ(v["PELLAR_CA_FILE"], ca_file);
  // The file holds what was printed.
  auto file = nlohmann::json::parse(ReadAll(dir_ / "settings" / "services.json"));
  EXPECT_EQ(file.size(), v.size());
  for (const auto& [key, value] : file.items()) {
    std::string name = "PELLAR_";
    for (char c : key) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(v[name], value.get<std::string>()) << key;
  }
  const std::string env_file = ReadAll(dir_ / "settings" / "standins.env");
  EXPECT_NE(env_file.find("PELLAR_OAUTH_CLIENT_SECRET="), std::string::npos);
  EXPECT_NE(output.find(env_file), std::string::npos) << env_file;

  // Each address answers, over TLS trusted only through the written authority.
  curl::Client http({.ca_file = ca_file, .connect_timeout = pellar::testing::kPatience});
  struct Probe {
    std::string url, method, body;
    long status;
  } probes[] = {
      {v["PELLAR_ACCOUNT_SERVICE_URL"] + "/oauth/token", "POST", "", 401},        // no client
      {v["PELLAR_STORAGE_ACCOUNT_URL"], "POST", R"({"syncUpstream": {}})", 401},  // no token
      {v["PELLAR_RELEASE_SERVICE_URL"] + "/api/v1/releases/pellar/beta/latest", "GET", "", 404},
      {"https://" + v["PELLAR_GA_HOST"] + "/mp/collect", "POST", "{}", 204},
      {v["PELLAR_ARTWORK_SERVICE_URL"] + "/get/none", "GET", "", 404},
      {"http://" + v["PELLAR_CLOUD_STORAGE_DOMAIN"] + "/file?id=none", "GET", "", 404},
  };
  for (const Probe& probe : probes) {
    SCOPED_TRACE(probe.url);
    auto reply = http.Do(Context::Background(), {.url = probe.url,
                                                 .method = probe.method,
                                                 .body = probe.body,
                                                 .timeout = pellar::testing::kPatience});
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(reply->status, probe.status) << reply->body;
  }
  // The library sync's way in: the site's chain verified through the authority.
  EXPECT_EQ(v["PELLAR_CERTS_SITE_ADDRESS"], v["PELLAR_API_SERVER_ADDRESS"]);
  auto chain = dbsync::FetchCerts(v["PELLAR_CERTS_SITE_ADDRESS"], ReadAll(ca_file),
                                  pellar::testing::kPatience);
  EXPECT_TRUE(chain) << chain.error().message();

  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  int status = 0;
  pid_t ended = 0;
  pellar::testing::Eventually([&] { return (ended = waitpid(pid_, &status, WNOHANG)) != 0; },
                              pellar::testing::kPatience, 10ms);
  ASSERT_EQ(ended, pid_) << "still running after SIGTERM";
  pid_ = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(Output().find("\nstopping\n"), std::string::npos);
}

// "--release" publishes the folder's files as a signed release for this platform.
class StandinsReleaseTest : public StandinsProgramTest {
 protected:
  std::vector<std::string> MoreArguments() override {
    std::filesystem::create_directories(dir_ / "release" / "resources");
    std::ofstream(dir_ / "release" / "pellar") << "the next program";
    std::ofstream(dir_ / "release" / "resources" / "page.html") << "<html></html>";
    return {"--release", (dir_ / "release").string(), "--version", "9.9.9"};
  }
};

TEST_F(StandinsReleaseTest, PublishesTheFolderSignedForThisPlatform) {
  auto v = Variables();
  curl::Client http({.ca_file = (dir_ / "settings" / "ca.pem").string(),
                     .connect_timeout = pellar::testing::kPatience});
  auto record = http.Do(Context::Background(), {.url = v["PELLAR_RELEASE_SERVICE_URL"] +
                                                       "/api/v1/releases/pellar/beta/latest"});
  ASSERT_TRUE(record && record->status == 200) << (record ? record->body : "no answer");
  auto release = nlohmann::json::parse(record->body);
  EXPECT_EQ(release["app_version"], "9.9.9");
#if defined(__linux__) && defined(__x86_64__)
  auto archive =
      http.Do(Context::Background(), {.url = release["url"].get<std::string>() + "/linux/amd64"});
  ASSERT_TRUE(archive && archive->status == 200) << (archive ? archive->body : "no answer");
  auto key = openssl::Unhex(v["PELLAR_UPDATE_PUBLIC_KEY"]);
  auto signature = openssl::Unhex(release["signature"].get<std::string>());
  ASSERT_TRUE(key && signature);
  EXPECT_EQ(openssl::VerifyEd25519(*key, openssl::Sha512(archive->body), *signature), true);
  std::ofstream(dir_ / "got.7z", std::ios::binary) << archive->body;
  ASSERT_TRUE(archive::Extract(dir_ / "got.7z", dir_ / "got"));
  EXPECT_EQ(ReadAll(dir_ / "got" / "pellar"), "the next program");
  EXPECT_EQ(ReadAll(dir_ / "got" / "resources" / "page.html"), "<html></html>");
#endif
}

// The cloud library's stand-in counts as the service does: the live tracks of each album and
// the albums of each artist, as records come and move.
TEST(StandinsTest, TheCloudLibraryKeepsAlbumAndArtistCounts) {
  auto standins = Standins::Start();
  ASSERT_TRUE(standins) << standins.error().message();
  FakeCloud& cloud = (*standins)->cloud();
  auto id = [] { return objectid::FromOid(objectid::NewOid()); };
  ::api::v1::Artist artist;
  *artist.mutable_id() = id();
  cloud.Put(artist);
  ::api::v1::Album first, second;
  for (auto* album : {&first, &second}) {
    *album->mutable_id() = id();
    *album->mutable_artistid() = artist.id();
    cloud.Put(*album);
  }
  ::api::v1::Track one, two;
  for (auto* track : {&one, &two}) {
    *track->mutable_id() = id();
    *track->mutable_albumid() = first.id();
    cloud.Put(*track);
  }
  auto tracks_of = [&](const ::api::v1::Album& album) {
    return cloud.Get<::api::v1::Album>(objectid::Hex(album.id()))->trackscount();
  };
  EXPECT_EQ(tracks_of(first), 2u);
  EXPECT_EQ(tracks_of(second), 0u);
  EXPECT_EQ(cloud.Get<::api::v1::Artist>(objectid::Hex(artist.id()))->albumscount(), 2u);
  const uint64_t counted = cloud.Get<::api::v1::Album>(objectid::Hex(first.id()))->lastmodified();

  *two.mutable_albumid() = second.id();
  cloud.Put(two);
  EXPECT_EQ(tracks_of(first), 1u);
  EXPECT_EQ(tracks_of(second), 1u);
  EXPECT_GT(cloud.Get<::api::v1::Album>(objectid::Hex(first.id()))->lastmodified(), counted)
      << "a changed count is a change the sync pulls";
}

}  // namespace
}  // namespace pellar::fakes
