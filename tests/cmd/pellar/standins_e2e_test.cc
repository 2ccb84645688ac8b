// Pellar against the stand-ins stopped and started again on their state folder, as a user
// trying the player does: the kept sign-in still holds, the library and its files are there,
// and uploads go on.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "cmd/pellar/interface.h"
#include "cmd/pellar/scenario_music.h"
#include "fakes/standins.h"
#include "testing/eventually.h"
#include "testing/pellar_process.h"
#include "testing/temp_dir.h"

namespace pellar {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using testing::Eventually;
using testing::Interface;
using testing::PellarProcess;

class StandinsRestartTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) std::cerr << PellarProcess::ReadAll(pellar_.data_dir() / "logs/app.log");
    if (pid_ > 0) StopPellar();
  }

  void StartStandins() {
    auto standins = fakes::Standins::Start({.state = home_ / "standins"});
    ASSERT_TRUE(standins) << standins.error().message();
    standins_ = std::move(*standins);
  }
  void StopStandins() {
    Status saved = standins_->Save();
    ASSERT_TRUE(saved) << saved.error().message();
    standins_.reset();
  }

  void StartPellar() {
    std::ofstream(home_ / "ca.pem") << fakes::SharedTestCertificates().ca_pem;
    std::vector<std::string> env = {"PELLAR_LIBRARY_RATE_WINDOW=100",
                                    "PELLAR_BASS_DEVICES=Speakers:speakers:default"};
    std::istringstream lines(
        fakes::SettingsEnvironment(standins_->ServiceSettings((home_ / "ca.pem").string())));
    for (std::string line; std::getline(lines, line);) env.push_back(line);
    pid_ = pellar_.Start({}, 0, env);
    auto shell = pellar_.WaitShell(++starts_);
    ASSERT_TRUE(shell) << pellar_.Stderr();
    shell_ = *shell;
    app_ = Interface::Connect(shell_, testing::kPatience);
    ASSERT_TRUE(app_);
  }
  void StopPellar() {
    app_.reset();
    ::kill(shell_.pid, SIGTERM);
    EXPECT_EQ(PellarProcess::Wait(pid_), 0) << pellar_.Stderr();
    pid_ = 0;
  }

  // The library's tracks, once the listing holds `count`.
  json TracksOnceThereAre(int count) {
    json tracks;
    EXPECT_TRUE(Eventually(
        [&] {
          std::this_thread::sleep_for(100ms);  // the rate window of a repeated listing
          tracks = app_->Data("library.tracks");
          return tracks.value("total", 0) == count;
        },
        testing::kPatience, 20ms))
        << tracks.dump();
    return tracks;
  }
  size_t CloudTracks() { return standins_->cloud().All<::api::v1::Track>().size(); }

  testing::TempDir home_;
  PellarProcess pellar_{home_.path()};
  std::unique_ptr<fakes::Standins> standins_;
  std::unique_ptr<Interface> app_;
  testing::ShellStart shell_;
  pid_t pid_ = 0;
  size_t starts_ = 0;
};

TEST_F(StandinsRestartTest, AKeptSignInAndTheLibraryOutliveAStopAndStart) {
  const auto album = testing::WriteAlbum(home_ / "Music" / "Tones", "Tones", "Ann", {0.2, 0.35});
  ASSERT_EQ(album.size(), 2u);
  StartStandins();
  StartPellar();
  EXPECT_FALSE(app_->WaitPush("account.loggedOut").is_null());
  ASSERT_EQ(testing::SignIn(*app_, shell_)["data"]["email"], fakes::FakeAccountService::kEmail);
  app_->Data("upload.uploadFiles", {{"Files", {(home_ / "Music").string()}}});
  TracksOnceThereAre(2);
  ASSERT_TRUE(Eventually([&] { return CloudTracks() == 2; }, testing::kPatience, 20ms))
      << CloudTracks();

  StopPellar();
  StopStandins();
  StartStandins();
  ASSERT_EQ(CloudTracks(), 2u);
  ASSERT_EQ(standins_->storage().Files().size(), 2u);
  StartPellar();

  // Signed in still: no new sign-in, the library sync follows the cloud again.
  app_->Call("account.login");
  EXPECT_FALSE(app_->WaitPush("account.loggedIn").is_null());
  EXPECT_TRUE(standins_->cloud().WaitForChangeStreams(1, testing::kPatience));
  // Its calls carry the kept access token, which the account service still honours.
  std::set<std::string> tokens;
  for (const auto& call : standins_->cloud().server().calls())
    if (auto bearer = call.headers.find("authorization"); bearer != call.headers.end())
      tokens.insert(bearer->second.substr(bearer->second.find(' ') + 1));
  EXPECT_FALSE(tokens.empty());
  for (const std::string& token : tokens)
    EXPECT_TRUE(standins_->account().IsCurrent(token)) << token;
  // The tracks download from the storage as they were uploaded.
  json tracks = TracksOnceThereAre(2);
  std::vector<std::string> ids;
  for (const json& item : tracks["items"]) ids.push_back(item.value("id", ""));
  EXPECT_EQ(app_->Data("download.downloadTracks", {{"ids", ids}}), json(ids));
  std::set<std::string> downloaded;
  while (downloaded.size() < ids.size()) {
    json pushed = app_->WaitPush("library.fileDownloaded");
    if (pushed.is_null()) break;
    downloaded.insert(pushed.value("data", ""));
  }
  EXPECT_EQ(downloaded, std::set<std::string>(ids.begin(), ids.end()));
  EXPECT_FALSE(app_->HasPush("library.fileDownloadError"));
  // And an upload goes on to the same cloud.
  const auto more = testing::WriteAlbum(home_ / "More" / "Bells", "Bells", "Bo", {0.5});
  ASSERT_EQ(more.size(), 1u);
  app_->Data("upload.uploadFiles", {{"Files", {(home_ / "More").string()}}});
  TracksOnceThereAre(3);
  EXPECT_TRUE(Eventually([&] { return CloudTracks() == 3; }, testing::kPatience, 20ms))
      << CloudTracks();
  EXPECT_EQ(standins_->storage().Files().size(), 3u);
}

}  // namespace
}  // namespace pellar
