// The stand-ins runner as a person or a test uses it: started as a program, it prints the
// settings that point Pellar at it, every address it names answers over the test authority it
// wrote out, and it ends on SIGTERM.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "db/sync/certs.h"
#include "fakes/standins.h"
#include "grpc/channel.h"
#include "lib/archive/archive.h"
#include "lib/curl/client.h"
#include "lib/openssl/base64.h"
#include "lib/openssl/ed25519.h"
#include "lib/openssl/sha1.h"
#include "ptypes/objectid/objectid.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace pellar::fakes {
namespace {

using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, so Output() and Errors() work even before
// the runner has written anything.
std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test starts the runner as a separate program on a two-file music folder, with a settings
// folder under dir_. Because --out is given, the runner keeps its state there, and a second Spawn
// in the same test starts again from it.
class StandinsProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One file sits in a subfolder and one at the top, so the printed paths check that the runner
    // keeps relative folders.
    std::filesystem::create_directories(dir_ / "music" / "Album");
    std::ofstream(dir_ / "music" / "Album" / "01.flac") << "first";
    std::ofstream(dir_ / "music" / "02.mp3") << "second";
    // SetUp asserts readiness, so every test body starts with the runner serving; on failure its
    // output is shown.
    ASSERT_TRUE(Spawn()) << Output();
  }
  void TearDown() override {
    if (pid_ > 0) {
      // SIGKILL gives the runner no chance to save. It is used only when a test has not already
      // stopped it, because Stop and a failed Spawn set pid_ to 0.
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Starts the runner and waits until it is ready (true) or has ended.
  bool Spawn() {
    // The child's stdout and stderr go to files, truncated at each spawn, so Output() and Errors()
    // can read them while it runs and after it ends.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = (dir_ / "stdout.txt").string(), err = (dir_ / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The runner always gets the same --out folder, which is what lets a restart in the same test
    // find its kept state.
    std::vector<std::string> args = {PELLAR_STANDINS_EXE, "--music", (dir_ / "music").string(),
                                     "--out", (dir_ / "settings").string()};
    for (std::string& arg : MoreArguments()) args.push_back(std::move(arg));
    std::vector<char*> argv;
    // The pointers point into `args`, which outlives the posix_spawn call that reads them.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child inherits this process's environment.
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    // Key generation and six servers take a moment, longer under the sanitizers.
    bool ended = false;
    pellar::testing::Eventually(
        [&] {
          int status = 0;
          // Any nonzero waitpid result counts as ended: a reaped child, or an error. Either way,
          // Spawn reports failure and the child is not killed later.
          ended = waitpid(pid_, &status, WNOHANG) != 0;
          return ended || Ready();
        },
        60s, 10ms);
    if (ended) pid_ = 0;
    // Ready is checked again because Eventually can give up after 60 seconds without the lambda
    // having returned true.
    return !ended && Ready();
  }

  // Stops the runner with SIGTERM and checks that it ended well and said so.
  void Stop() {
    // SIGTERM lets the runner save its state and print "stopping" before it exits.
    ASSERT_EQ(kill(pid_, SIGTERM), 0);
    int status = 0;
    pid_t ended = 0;
    pellar::testing::Eventually([&] { return (ended = waitpid(pid_, &status, WNOHANG)) != 0; },
                                pellar::testing::kPatience, 10ms);
    ASSERT_EQ(ended, pid_) << "still running after SIGTERM";
    pid_ = 0;
    // An exit status of 0 also means the final Save succeeded, since the runner returns 1 when
    // that fails.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << Errors();
    EXPECT_NE(Output().find("\nstopping\n"), std::string::npos);
  }

  // A hook that subclasses override to add arguments. It runs at every Spawn, so it can prepare
  // new files for each start.
  virtual std::vector<std::string> MoreArguments() { return {}; }
  std::string Output() const { return ReadAll(dir_ / "stdout.txt"); }
  std::string Errors() const { return ReadAll(dir_ / "stderr.txt"); }
  // The leading newline makes only a whole "ready" line count, not one that happens to end some
  // other text.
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
  // The leading space matches the path at the end of a "file <id> <path>" line, whatever the id
  // is.
  EXPECT_NE(output.find(" Music/Album/01.flac\n"), std::string::npos) << output;
  EXPECT_NE(output.find(" Music/02.mp3\n"), std::string::npos) << output;

  auto v = Variables();
  const std::string ca_file = (dir_ / "settings" / "ca.pem").string();
  EXPECT_EQ(v["PELLAR_CA_FILE"], ca_file);
  // The file holds what was printed.
  auto file = nlohmann::json::parse(ReadAll(dir_ / "settings" / "services.json"));
  // Equal sizes, together with the per-key check below, mean the file and the printed lines hold
  // exactly the same keys.
  EXPECT_EQ(file.size(), v.size());
  for (const auto& [key, value] : file.items()) {
    std::string name = "PELLAR_";
    // The same upper-casing that SettingsEnvironment applies, so each JSON key finds its printed
    // line.
    for (char c : key) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(v[name], value.get<std::string>()) << key;
  }
  const std::string env_file = ReadAll(dir_ / "settings" / "standins.env");
  EXPECT_NE(env_file.find("PELLAR_OAUTH_CLIENT_SECRET="), std::string::npos);
  // The whole env file must appear in stdout as one block, not just each line on its own.
  EXPECT_NE(output.find(env_file), std::string::npos) << env_file;

  // Each address answers, over TLS trusted only through the written authority.
  curl::Client http({.ca_file = ca_file, .connect_timeout = pellar::testing::kPatience});
  // Each probe is a request that needs no credentials, and the expected status shows that the
  // right service answered: 401 without a client or token, 404 for nothing published or a missing
  // item, 204 for a collected event.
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
  // SCOPED_TRACE names the failing URL, because the loop's assertions are otherwise alike.
  for (const Probe& probe : probes) {
    SCOPED_TRACE(probe.url);
    auto reply = http.Do(Context::Background(), {.url = probe.url,
                                                 .method = probe.method,
                                                 .body = probe.body,
                                                 .timeout = pellar::testing::kPatience});
    // ASSERT stops at the first unreachable address, since a missing reply has no status to
    // compare.
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(reply->status, probe.status) << reply->body;
  }
  // The library sync's way in: the site's chain verified through the authority.
  EXPECT_EQ(v["PELLAR_CERTS_SITE_ADDRESS"], v["PELLAR_API_SERVER_ADDRESS"]);
  // The cloud's gRPC address is also where the sync fetches certificates, so its chain must verify
  // through the same authority file.
  auto chain = dbsync::FetchCerts(v["PELLAR_CERTS_SITE_ADDRESS"], ReadAll(ca_file),
                                  pellar::testing::kPatience);
  EXPECT_TRUE(chain) << chain.error().message();

  // Ends the test by checking that the runner stops cleanly on SIGTERM.
  Stop();
}

// The "file <id> <path>" lines printed.
std::vector<std::string> FileLines(const std::string& output) {
  std::vector<std::string> files;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("file ")) files.push_back(line);
  return files;
}

// What a client of the stand-ins did before they stopped: signed in, uploaded a file, sent a
// cover and made a track.
struct Made {
  std::string access_token, refresh_token;
  std::string file_id, file_body;
  std::string cover_hash;
  ::api::v1::Track track;
};

// Makes requests as Pellar would, trusting only the given authority and using the printed settings
// for every address. Each request gets the kPatience timeout.
class StandinsClient {
 public:
  explicit StandinsClient(std::map<std::string, std::string> v, std::string ca_file)
      : v_(std::move(v)),
        ca_file_(std::move(ca_file)),
        http_({.ca_file = ca_file_, .connect_timeout = pellar::testing::kPatience}) {}

  Result<curl::Response> Do(curl::Request request) {
    request.timeout = pellar::testing::kPatience;
    return http_.Do(Context::Background(), request);
  }

  // The authorization-code grant, as Pellar's sign-in goes.
  Result<nlohmann::json> SignIn() {
    // The redirect is never contacted; the authorize answer only echoes it back with the code, and
    // the token request must repeat it.
    const std::string redirect = "http%3A%2F%2F127.0.0.1%3A9%2Fcallback";
    auto authorized = Do({.url = v_["PELLAR_ACCOUNT_SERVICE_URL"] +
                                 "/oauth/authorize?response_type=code&state=s&client_id=" +
                                 v_["PELLAR_OAUTH_CLIENT_ID"] + "&redirect_uri=" + redirect,
                          .method = "POST",
                          .body = nlohmann::json{{"email", FakeAccountService::kEmail},
                                                 {"password", FakeAccountService::kPassword}}
                                      .dump()});
    if (!authorized) return Fail(authorized.error());
    const auto answer = nlohmann::json::parse(authorized->body, nullptr, false);
    // A missing or non-JSON answer gives an empty string here, and so the "no code" failure below.
    const std::string to = answer.value("redirectUri", "");
    const size_t at = to.find("code=");
    if (at == std::string::npos) return Fail("no code in " + authorized->body);
    // Takes the text after "code=" up to the next '&', or to the end when there is none; for
    // example "…?code=abc&state=s" gives "abc".
    const std::string code = to.substr(at + 5, to.find('&', at) - at - 5);
    return Token("grant_type=authorization_code&code=" + code + "&redirect_uri=" + redirect);
  }
  Result<nlohmann::json> Refresh(const std::string& refresh_token) {
    return Token("grant_type=refresh_token&refresh_token=" + refresh_token);
  }
  // The client id and secret go as Basic credentials. A reply other than 200 fails with its body;
  // a 200 body that is not JSON makes parse throw.
  Result<nlohmann::json> Token(const std::string& form) {
    auto reply = Do({.url = v_["PELLAR_ACCOUNT_SERVICE_URL"] + "/oauth/token",
                     .method = "POST",
                     .headers = {{"Authorization",
                                  "Basic " + openssl::Base64(v_["PELLAR_OAUTH_CLIENT_ID"] + ":" +
                                                             v_["PELLAR_OAUTH_CLIENT_SECRET"])},
                                 {"Content-Type", "application/x-www-form-urlencoded"}},
                     .body = form});
    if (!reply) return Fail(reply.error());
    if (reply->status != 200) return Fail("token: " + reply->body);
    return nlohmann::json::parse(reply->body);
  }

  // A file uploaded as the uploader does: "sync" names it, its body goes to the address given.
  Result<std::string> Upload(const std::string& name, const std::string& body) {
    openssl::Sha1 sha1;
    sha1.Update(body);
    const nlohmann::json command = {
        {"sync",
         {{"token", "storage-token"},
          {"/root",
           {{"/Music", {{"files", {{{"name", name}, {"sha1", openssl::Hex(sha1.Final())}}}}}}}}}}};
    auto synced =
        Do({.url = v_["PELLAR_STORAGE_ACCOUNT_URL"], .method = "POST", .body = command.dump()});
    if (!synced) return Fail(synced.error());
    const auto answer = nlohmann::json::parse(synced->body, nullptr, false);
    const nlohmann::json upload = answer["answer"]["/root"]["upload"][0];
    if (!upload.is_object()) return Fail("no upload in " + synced->body);
    const std::string size = std::to_string(body.size());
    // The Content-Range covers the whole body in one piece; for the test's 3017-byte body it reads
    // "bytes 0-3016/3017".
    auto sent = Do(
        {.url = upload["url"].get<std::string>(),
         .method = "POST",
         .headers = {{"Content-Range", "bytes 0-" + std::to_string(body.size() - 1) + "/" + size}},
         .body = body});
    if (!sent) return Fail(sent.error());
    if (sent->status != 200) return Fail("upload: " + sent->body);
    return upload["id"].get<std::string>();
  }

  // The access token goes in both headers, and the artwork service accepts the request only while
  // the account service still honours that token.
  Result<curl::Response> Cover(const std::string& access_token, const std::string& image) {
    return Do({.url = v_["PELLAR_ARTWORK_SERVICE_URL"] + "/",
               .method = "POST",
               .headers = {{"X-Nimb-Access-Token", access_token},
                           {"Authorization", "Bearer " + access_token}},
               .body = image});
  }

  // A gRPC channel to the cloud library that verifies its server with the test authority's
  // certificate.
  Result<std::shared_ptr<grpc::Channel>> Library() {
    return grpc::Channel::Create({.target = v_["PELLAR_API_SERVER_ADDRESS"],
                                  .roots_pem = ReadAll(ca_file_),
                                  .compressor = ""});
  }

 private:
  std::map<std::string, std::string> v_;
  std::string ca_file_;
  curl::Client http_;
};

// The first run is changed through its public addresses, then stopped with SIGTERM so that it
// saves, then started on the same folder. The second run must answer with all of those changes
// still in place.
TEST_F(StandinsProgramTest, StartedAgainOnItsFolderItKeepsItsPortsAuthorityAndCloud) {
  const auto before = Variables();
  const std::string ca_file = (dir_ / "settings" / "ca.pem").string();
  const std::string authority = ReadAll(ca_file);
  const std::vector<std::string> seeded = FileLines(Output());
  // Two lines, one for each seeded file, which are the baseline for the comparison after the
  // restart.
  ASSERT_EQ(seeded.size(), 2u) << Output();

  Made made;
  {
    StandinsClient client(before, ca_file);
    auto signed_in = client.SignIn();
    ASSERT_TRUE(signed_in) << signed_in.error().message();
    made.access_token = (*signed_in)["access_token"];
    made.refresh_token = (*signed_in)["refresh_token"];
    // A body of 3017 bytes that differs from both seeded files.
    made.file_body = std::string(3000, 'x') + "an uploaded album";
    auto uploaded = client.Upload("uploaded.flac", made.file_body);
    ASSERT_TRUE(uploaded) << uploaded.error().message();
    made.file_id = *uploaded;
    auto cover = client.Cover(made.access_token, "a cover");
    ASSERT_TRUE(cover && cover->status == 200) << (cover ? cover->body : cover.error().message());
    made.cover_hash = nlohmann::json::parse(cover->body)["hash"];
    auto library = client.Library();
    ASSERT_TRUE(library) << library.error().message();
    ::api::v1::TracksCreateReqRes create, created;
    auto& track = *create.add_items();
    *track.mutable_id() = objectid::FromOid(objectid::NewOid());
    track.set_name("Kept Track");
    track.set_fileitemid(made.file_id);
    auto called =
        (*library)->Invoke(Context::Background(), "/api.v1.Service/TracksCreate", create, created);
    // The returned item carries fields that the service set, such as lastmodified, which the check
    // after the restart compares byte for byte.
    ASSERT_TRUE(called && created.items_size() == 1) << (called ? "" : called.error().message);
    made.track = created.items(0);
  }
  // Stop saves through the runner's SIGTERM path; Spawn then restarts with the same --music and
  // --out arguments.
  Stop();
  ASSERT_TRUE(Spawn()) << Output() << Errors();

  // Equal variables mean the same ports and addresses, so a client of the first run needs no new
  // settings.
  EXPECT_EQ(Variables(), before) << "the same ports, settings and authority file";
  EXPECT_EQ(ReadAll(ca_file), authority);
  std::vector<std::string> files = FileLines(Output());
  // Three lines are the two seeded files plus the upload; seeding again would have added more.
  EXPECT_EQ(files.size(), 3u) << "the music is not stored again: " << Output();
  for (const std::string& line : seeded)
    EXPECT_NE(std::find(files.begin(), files.end(), line), files.end()) << line;

  StandinsClient client(before, ca_file);
  // The file, by its id, with its body.
  auto body = client.Do(
      {.url = "http://" + before.at("PELLAR_CLOUD_STORAGE_DOMAIN") + "/file?dl.0." + made.file_id});
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(body->status, 200);
  EXPECT_EQ(body->body, made.file_body);
  // The access token is still honoured, and its cover still there.
  auto cover = client.Cover(made.access_token, "another cover");
  ASSERT_TRUE(cover) << cover.error().message();
  EXPECT_EQ(cover->status, 200) << cover->body;
  auto kept_cover =
      client.Do({.url = before.at("PELLAR_ARTWORK_SERVICE_URL") + "/get/" + made.cover_hash});
  ASSERT_TRUE(kept_cover) << kept_cover.error().message();
  EXPECT_EQ(kept_cover->body, "a cover");
  // The refresh token too.
  auto refreshed = client.Refresh(made.refresh_token);
  // A refresh token from the first run must still be exchangeable.
  EXPECT_TRUE(refreshed) << refreshed.error().message();
  // The track, with its id and version; a later change comes after it.
  auto library = client.Library();
  ASSERT_TRUE(library) << library.error().message();
  ::api::v1::FindRequest find;
  ::api::v1::TrackFindResponse found;
  auto called = (*library)->Invoke(Context::Background(), "/api.v1.Service/TrackFind", find, found);
  ASSERT_TRUE(called) << called.error().message;
  ASSERT_EQ(found.items_size(), 1);
  // Byte-equal serialization shows the id, the fields and the version all survived.
  EXPECT_EQ(found.items(0).SerializeAsString(), made.track.SerializeAsString());
  ::api::v1::TracksCreateReqRes create, created;
  *create.add_items()->mutable_id() = objectid::FromOid(objectid::NewOid());
  called =
      (*library)->Invoke(Context::Background(), "/api.v1.Service/TracksCreate", create, created);
  ASSERT_TRUE(called && created.items_size() == 1);
  // A record created after the restart must get a later lastmodified than one created before it,
  // so the change counter goes on from the kept state.
  EXPECT_GT(created.items(0).lastmodified(), made.track.lastmodified());
}

// A kept port that another program holds meanwhile stops the start with an error naming it.
TEST_F(StandinsProgramTest, AKeptPortTakenMeanwhileIsAnErrorNamingIt) {
  const std::string account = Variables()["PELLAR_ACCOUNT_SERVICE_URL"];
  const int port = std::stoi(account.substr(account.rfind(':') + 1));
  Stop();
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // Binding fails if some other program took the port between Stop and this line, which would make
  // the test meaningless.
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << "the port was taken by another program before the test could";
  ASSERT_EQ(::listen(taken, 1), 0);
  // The runner fails to start its account server on the held port and exits before "ready", so
  // Spawn returns false.
  EXPECT_FALSE(Spawn()) << Output();
  ::close(taken);
  EXPECT_NE(Errors().find("127.0.0.1:" + std::to_string(port)), std::string::npos) << Errors();
}

// "--release" publishes the folder's files as a signed release for this platform.
class StandinsReleaseTest : public StandinsProgramTest {
 protected:
  // Builds a release folder with a program file and a nested resource, and passes an explicit
  // version, so the published version does not depend on running that file.
  std::vector<std::string> MoreArguments() override {
    std::filesystem::create_directories(dir_ / "release" / "resources");
    std::ofstream(dir_ / "release" / "pellar") << "the next program";
    std::ofstream(dir_ / "release" / "resources" / "page.html") << "<html></html>";
    return {"--release", (dir_ / "release").string(), "--version", "9.9.9"};
  }
};

// Reads the latest release record, then, on Linux x86-64 only, downloads this platform's archive.
// It checks the Ed25519 signature over the archive's SHA-512 with the key from the settings, and
// checks that the archive extracts to the folder's files.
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

// Without "--version", a folder is published as the version its pellar tells, so that one
// build's folder can be published after another's.
class StandinsFoldersTest : public StandinsProgramTest {
 protected:
  // A new folder per version, holding an executable shell script that prints "Version: <version_>"
  // as the runner's -version probe expects.
  std::vector<std::string> MoreArguments() override {
    const std::filesystem::path folder = dir_ / ("release-" + version_);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "pellar")
        << "#!/bin/sh\nprintf 'Name:    Pellar\\nVersion: " << version_ << "\\n'\n";
    // Mode 0755, so the runner can run the script to ask its version.
    std::filesystem::permissions(folder / "pellar", std::filesystem::perms(0755));
    return {"--release", folder.string()};
  }
  std::string Published() {
    curl::Client http({.ca_file = (dir_ / "settings" / "ca.pem").string(),
                       .connect_timeout = pellar::testing::kPatience});
    auto record = http.Do(Context::Background(), {.url = Variables()["PELLAR_RELEASE_SERVICE_URL"] +
                                                         "/api/v1/releases/pellar/beta/latest"});
    // A failed or non-200 reply returns "no answer", which then shows up in the EXPECT_EQ
    // messages.
    if (!record || record->status != 200) return "no answer";
    return nlohmann::json::parse(record->body)["app_version"];
  }
  std::string version_ = "0.9.40";
};

// After a restart with a different folder, the newer version is published, because a release is
// published anew at every start.
TEST_F(StandinsFoldersTest, PublishTheVersionTheFoldersProgramTells) {
  EXPECT_EQ(Published(), "0.9.40");
  EXPECT_NE(Output().find("release 0.9.40 "), std::string::npos) << Output();
  Stop();
  version_ = "0.9.41";
  ASSERT_TRUE(Spawn()) << Output() << Errors();
  EXPECT_EQ(Published(), "0.9.41");
}

// The cloud library's stand-in counts as the service does: the live tracks of each album and
// the albums of each artist, as records come and move.
TEST(StandinsTest, TheCloudLibraryKeepsAlbumAndArtistCounts) {
  // Started with no options, so with no state folder and no music; only the in-process cloud is
  // used.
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
  // Reads the album back from the cloud, since the counts live on the stored record and not on the
  // local copy.
  auto tracks_of = [&](const ::api::v1::Album& album) {
    return cloud.Get<::api::v1::Album>(objectid::Hex(album.id()))->trackscount();
  };
  EXPECT_EQ(tracks_of(first), 2u);
  EXPECT_EQ(tracks_of(second), 0u);
  EXPECT_EQ(cloud.Get<::api::v1::Artist>(objectid::Hex(artist.id()))->albumscount(), 2u);
  // The album's lastmodified before the move; it must rise when a track leaving the album changes
  // its count.
  const uint64_t counted = cloud.Get<::api::v1::Album>(objectid::Hex(first.id()))->lastmodified();

  *two.mutable_albumid() = second.id();
  // Putting the moved track updates both albums' counts: the first drops from 2 to 1 and the
  // second rises from 0 to 1.
  cloud.Put(two);
  EXPECT_EQ(tracks_of(first), 1u);
  EXPECT_EQ(tracks_of(second), 1u);
  EXPECT_GT(cloud.Get<::api::v1::Album>(objectid::Hex(first.id()))->lastmodified(), counted)
      << "a changed count is a change the sync pulls";
}

}  // namespace
}  // namespace pellar::fakes
