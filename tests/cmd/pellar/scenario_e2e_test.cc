// The whole player as a user meets it: the real executable on the null audio device, every
// outside service a stand-in on 127.0.0.1, driven over the WebSocket as the interface would.
// The steps run in order, each on what the ones before it left.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "cmd/pellar/interface.h"
#include "cmd/pellar/scenario_music.h"
#include "fakes/account_service.h"
#include "fakes/storage_service.h"
#include "fakes/test_certificates.h"
#include "testing/pellar_process.h"
#include "testing/temp_dir.h"

namespace pellar {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using testing::Interface;
using testing::kMusicRate;
using testing::PellarProcess;

// True once `condition` holds, polling for up to `timeout` (uploads and playback under the
// sanitizers on a loaded machine take a while).
bool Until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 60s) {
  for (auto end = std::chrono::steady_clock::now() + timeout;
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms))
    if (condition()) return true;
  return condition();
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto account = fakes::FakeAccountService::Start({.tls = true});
    ASSERT_TRUE(account) << account.error().message();
    account_ = std::move(*account);
    auto storage = fakes::FakeStorage::Start();
    ASSERT_TRUE(storage) << storage.error().message();
    storage_ = std::move(*storage);
    json details = fakes::FakeAccountService::DefaultDetails();
    details["fileCloud"] = {{"token", storage_->token()}, {"clouds", {storage_->host()}}};
    account_->SetDetails(details);
    std::ofstream(home_ / "ca.pem") << fakes::SharedTestCertificates().ca_pem;
    album_ = testing::WriteAlbum(home_ / "Music" / "Tones", "Tones", "Ann", {0.2, 0.35, 0.5});
    ASSERT_EQ(album_.size(), 3u);
  }
  void TearDown() override {
    app_.reset();
    if (pid_ > 0) {
      ::kill(shell_.pid, SIGTERM);
      EXPECT_EQ(PellarProcess::Wait(pid_), 0) << pellar_.Stderr();
    }
  }

  void StartPellar() {
    const auto& client = account_->options();
    pid_ = pellar_.Start({}, 0,
                         {"PELLAR_ACCOUNT_SERVICE_URL=" + account_->url(),
                          "PELLAR_OAUTH_CLIENT_ID=" + client.client_id,
                          "PELLAR_OAUTH_CLIENT_SECRET=" + client.client_secret,
                          "PELLAR_CA_FILE=" + (home_ / "ca.pem").string(),
                          "PELLAR_BASS_DEVICES=Speakers:speakers:default",
                          "PELLAR_BASS_CAPTURE=" + capture_.string()});
    auto shell = pellar_.WaitShell(++starts_);
    ASSERT_TRUE(shell) << pellar_.Stderr();
    shell_ = *shell;
    app_ = Interface::Connect(shell_);
    ASSERT_TRUE(app_);
  }

  // The data of a "library" command. The same library request is refused within a second
  // of the last, so this waits out the rest of that second.
  json Library(const std::string& cmd) {
    auto& last = last_library_[cmd];
    std::this_thread::sleep_until(last + 1100ms);
    last = std::chrono::steady_clock::now();
    return app_->Data(cmd);
  }
  json Tracks() { return Library("library.tracks"); }
  // The library's track of a generated one, by its title, as last listed.
  json TrackOf(const testing::MusicTrack& track) {
    for (const json& item : tracks_.value("items", json::array()))
      if (item.value("name", "") == track.title) return item;
    return nullptr;
  }
  // What the interface plays for a library track: its cloud file.
  std::string SourceOf(const testing::MusicTrack& track) {
    json item = TrackOf(track);
    EXPECT_FALSE(item.is_null()) << track.title;
    if (item.is_null()) return "";
    return "nimb://track/" + item.value("fileItemId", "") + "_" + item.value("id", "");
  }

  // The frames the null device has played so far (silent periods left out).
  std::vector<float> Played() {
    const std::string bytes = ReadBytes(capture_);
    std::vector<float> frames(bytes.size() / sizeof(float) / 2 * 2);
    if (!frames.empty()) std::memcpy(frames.data(), bytes.data(), frames.size() * sizeof(float));
    return frames;
  }
  int64_t PlayedFrames() { return static_cast<int64_t>(fs::file_size(capture_) / 8); }
  // Waits until the device has played `decoded` to its end from frame `start` on; gives the
  // runs of it that it played.
  std::vector<testing::PlayedRun> PlayedToEnd(const std::vector<float>& decoded, int64_t start) {
    std::vector<testing::PlayedRun> runs;
    const auto end = static_cast<int64_t>(decoded.size() / 2);
    EXPECT_TRUE(Until([&] {
      if (!fs::exists(capture_)) return false;
      runs = testing::FindRuns(Played(), decoded, start);
      return !runs.empty() && runs.back().from + runs.back().frames == end;
    })) << "played runs: "
        << runs.size();
    return runs;
  }

  // Steps.
  void SignIn() {
    EXPECT_FALSE(app_->WaitPush("account.loggedOut").is_null()) << "a first start signs out";
    json logged_in = testing::SignIn(*app_, shell_);
    EXPECT_EQ(logged_in["data"]["email"], fakes::FakeAccountService::kEmail);
    EXPECT_EQ(app_->Data("account.isAuthorized"), true);
  }

  void UploadTheAlbum() {
    app_->Data("upload.uploadFiles", {{"Files", {(home_ / "Music").string()}}});
    ASSERT_TRUE(Until([&] { return (tracks_ = Tracks()).value("total", 0) == 3; }))
        << tracks_.dump();
    std::set<std::string> titles, stored_ids;
    for (const json& item : tracks_["items"]) {
      titles.insert(item.value("name", ""));
      stored_ids.insert(item.value("fileItemId", ""));
      EXPECT_EQ(item["albumName"], "Tones");
      EXPECT_EQ(item["artistName"], "Ann");
    }
    EXPECT_EQ(titles, (std::set<std::string>{"Tones 1", "Tones 2", "Tones 3"}));
    // Each file once at the storage, as it is on disk, under the track's file.
    std::vector<fakes::StoredFile> files = storage_->Files();
    ASSERT_EQ(files.size(), 3u);
    for (const auto& track : album_) {
      std::string bytes = ReadBytes(track.path);
      auto stored = std::find_if(files.begin(), files.end(),
                                 [&](const fakes::StoredFile& f) { return f.content == bytes; });
      ASSERT_NE(stored, files.end()) << track.title;
      EXPECT_TRUE(stored_ids.contains(stored->id)) << track.title;
    }
  }

  // Plays the first track, seeks to 1.5 s and lets it play to its end.
  void PlayAndSeek() {
    const std::vector<float> decoded = testing::Decode(album_[0].path);
    ASSERT_EQ(decoded.size(), static_cast<size_t>(2 * kTrackFrames));
    const int64_t start = fs::exists(capture_) ? PlayedFrames() : 0;
    app_->Data("player.play", {{"source", SourceOf(album_[0])}});
    EXPECT_FALSE(app_->WaitPush("player.trackPlaying").is_null())
        << PellarProcess::ReadAll(pellar_.data_dir() / "logs/app.log");
    // A good part of its start played, then the seek.
    ASSERT_TRUE(Until([&] {
      if (!fs::exists(capture_)) return false;
      auto runs = testing::FindRuns(Played(), decoded, start);
      return !runs.empty() && runs[0].frames >= kMusicRate / 4;
    }));
    app_->Data("player.seekToTime", {{"position", 1.5}});
    std::vector<testing::PlayedRun> runs = PlayedToEnd(decoded, start);
    ASSERT_EQ(runs.size(), 2u) << "the start, then from the seek to the end";
    EXPECT_EQ(runs[0].from, 0);
    EXPECT_GE(runs[0].frames, kMusicRate / 4);
    EXPECT_NEAR(runs[1].from, 1.5 * kMusicRate, kMusicRate / 100.0);
  }

  // "Next" as the interface takes it: it plays its next entry, with the one after it queued
  // to follow, and both play whole, in order.
  void NextPlaysTheFollowingTracks() {
    const int64_t start = PlayedFrames();
    app_->Data("player.next");
    EXPECT_FALSE(app_->WaitPush("player.next").is_null());
    app_->Data("player.play", {{"source", SourceOf(album_[1])}});
    app_->Data("player.setNextTrack", {{"source", SourceOf(album_[2])}});
    std::vector<testing::PlayedRun> second = PlayedToEnd(testing::Decode(album_[1].path), start);
    std::vector<testing::PlayedRun> third = PlayedToEnd(testing::Decode(album_[2].path), start);
    ASSERT_EQ(second.size(), 1u);
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(second[0].from, 0);
    EXPECT_EQ(second[0].frames, kTrackFrames);
    EXPECT_EQ(third[0].from, 0);
    EXPECT_EQ(third[0].frames, kTrackFrames);
    EXPECT_GE(third[0].at, second[0].at + second[0].frames);
  }

  // Sign-out forgets the tokens and empties the library with its queues.
  void SignOut() {
    app_->Data("account.logout");
    EXPECT_FALSE(app_->WaitPush("account.loggedOut").is_null());
    EXPECT_EQ(app_->Data("account.isAuthorized"), false);
    json stored = testing::SettingsFileAccount(pellar_.data_dir() / "db/settings");
    EXPECT_TRUE(stored["OAuthToken"].is_null()) << stored.dump();
    EXPECT_EQ(stored["cloudToken"], "");
    const json empty = {
        {"artists", 0}, {"albums", 0}, {"tracks", 0}, {"playlists", 0}, {"playlistsItems", 0}};
    json stats;
    EXPECT_TRUE(Until([&] { return (stats = Library("library.stats")) == empty; })) << stats;
  }

  static constexpr int64_t kTrackFrames = static_cast<int64_t>(testing::kTrackSeconds * kMusicRate);

  testing::TempDir home_;
  const fs::path capture_ = home_ / "played.f32";
  std::unique_ptr<fakes::FakeAccountService> account_;
  std::unique_ptr<fakes::FakeStorage> storage_;
  std::vector<testing::MusicTrack> album_;
  json tracks_;  // the last "library.tracks"
  std::map<std::string, std::chrono::steady_clock::time_point> last_library_;
  PellarProcess pellar_{home_.path()};
  int starts_ = 0;
  pid_t pid_ = 0;
  testing::ShellStart shell_;
  std::unique_ptr<Interface> app_;
};

TEST_F(ScenarioTest, AUserBringsMusicInPlaysItAndSignsOut) {
  StartPellar();
  SignIn();
  UploadTheAlbum();
  if (HasFatalFailure()) return;
  PlayAndSeek();
  NextPlaysTheFollowingTracks();
  SignOut();
}

}  // namespace
}  // namespace pellar
