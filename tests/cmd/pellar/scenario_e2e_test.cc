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
#include "fakes/artwork_service.h"
#include "fakes/cloud_service.h"
#include "fakes/storage_service.h"
#include "fakes/test_certificates.h"
#include "lib/sqlite/database.h"
#include "lib/utils/clock.h"
#include "ptypes/objectid/objectid.h"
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
using testing::kMusicRate;
using testing::PellarProcess;
namespace cloud = ::api::v1;

// How long a wait on Pellar may take (uploads and playback under the sanitizers on a loaded
// machine take a while); what it waits for is looked at every 20 ms.
constexpr std::chrono::milliseconds kSlow = testing::kPatience;
// How long Pellar refuses a "library" request the same as the last one it took: a tenth of
// its real second, which the steps would otherwise wait out at every listing.
constexpr std::chrono::milliseconds kRateWindow = 100ms;

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The first column of the first row `sql` gives, as text.
std::string QueryText(const fs::path& file, const std::string& sql) {
  auto db = sqlite::Database::Open(file);
  if (!db) return "could not open: " + db.error().message();
  auto statement = db->Prepare(sql);
  if (!statement) return "could not prepare: " + statement.error().message();
  auto row = statement->Step();
  if (!row || !*row) return "no row";
  return std::string(statement->ColumnText(0));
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
    auto library = fakes::FakeCloud::Start();
    ASSERT_TRUE(library) << library.error().message();
    cloud_ = std::move(*library);
    auto artwork = fakes::FakeArtworkService::Start();
    ASSERT_TRUE(artwork) << artwork.error().message();
    artwork_ = std::move(*artwork);
    artwork_->CheckTokens([this](const std::string& token) { return account_->IsCurrent(token); });
    json details = fakes::FakeAccountService::DefaultDetails();
    details["fileCloud"] = {{"token", storage_->token()}, {"clouds", {storage_->host()}}};
    account_->SetDetails(details);
    std::ofstream(home_ / "ca.pem") << fakes::SharedTestCertificates().ca_pem;
    album_ = testing::WriteAlbum(home_ / "Music" / "Tones", "Tones", "Ann", {0.2, 0.35, 0.5});
    ASSERT_EQ(album_.size(), 3u);
  }
  void TearDown() override {
    if (HasFailure())  // what Pellar logged tells why
      std::cerr << PellarProcess::ReadAll(pellar_.data_dir() / "logs/app.log");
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
                          // The cloud library's stand-in both serves and shows the roots.
                          "PELLAR_API_SERVER_ADDRESS=" + cloud_->server().target(),
                          "PELLAR_CERTS_SITE_ADDRESS=" + cloud_->server().target(),
                          "PELLAR_CLOUD_STORAGE_DOMAIN=" + storage_->file_server().host(),
                          "PELLAR_ARTWORK_SERVICE_URL=" + artwork_->url(),
                          "PELLAR_LIBRARY_RATE_WINDOW=" + std::to_string(kRateWindow.count()),
                          "PELLAR_BASS_DEVICES=Speakers:speakers:default",
                          "PELLAR_BASS_CAPTURE=" + capture_.string()});
    auto shell = pellar_.WaitShell(++starts_);
    ASSERT_TRUE(shell) << pellar_.Stderr();
    shell_ = *shell;
    // Uploads and playback under the sanitizers on a loaded machine take their time.
    app_ = Interface::Connect(shell_, kSlow);
    ASSERT_TRUE(app_);
  }

  // Pellar killed at once, as by a crash; its shell ends with it, as it does in real life.
  void KillPellar() {
    ::kill(pid_, SIGKILL);
    EXPECT_EQ(PellarProcess::Wait(pid_), 128 + SIGKILL);
    pid_ = 0;
    ::kill(shell_.pid, SIGTERM);
    app_.reset();
  }

  // The data of a "library" command. The same library request is refused within the rate
  // window of the last one Pellar took, so this waits out the rest of that window, counted
  // from the last reply: Pellar took that request before it replied, and takes this one after
  // it is sent, on the clock every process shares, so the wait holds however loaded the
  // machine is.
  json Library(const std::string& cmd) {
    auto& last = last_library_[cmd];
    std::this_thread::sleep_until(last + kRateWindow);
    json data = app_->Data(cmd);
    last = std::chrono::steady_clock::now();
    return data;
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
    EXPECT_TRUE(Eventually(
        [&] {
          if (!fs::exists(capture_)) return false;
          runs = testing::FindRuns(Played(), decoded, start);
          return !runs.empty() && runs.back().from + runs.back().frames == end;
        },
        kSlow, 20ms))
        << "played runs: " << runs.size();
    return runs;
  }

  // Steps.
  void SignIn() {
    EXPECT_FALSE(app_->WaitPush("account.loggedOut").is_null()) << "a first start signs out";
    json logged_in = testing::SignIn(*app_, shell_);
    EXPECT_EQ(logged_in["data"]["email"], fakes::FakeAccountService::kEmail);
    EXPECT_EQ(app_->Data("account.isAuthorized"), true);
    EXPECT_TRUE(cloud_->WaitForChangeStreams(1, kSlow)) << "the library sync follows the cloud";
  }

  void UploadTheAlbum() {
    app_->Data("upload.uploadFiles", {{"Files", {(home_ / "Music").string()}}});
    ASSERT_TRUE(
        Eventually([&] { return (tracks_ = Tracks()).value("total", 0) == 3; }, kSlow, 20ms))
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
    // And the library sync made them known to the cloud library.
    EXPECT_TRUE(Eventually([&] { return cloud_->All<cloud::Track>().size() == 3; }, kSlow, 20ms))
        << cloud_->All<cloud::Track>().size();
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
    ASSERT_TRUE(Eventually(
        [&] {
          if (!fs::exists(capture_)) return false;
          auto runs = testing::FindRuns(Played(), decoded, start);
          return !runs.empty() && runs[0].frames >= kMusicRate / 4;
        },
        kSlow, 20ms));
    app_->Data("player.seekToTime", {{"position", 1.5}});
    std::vector<testing::PlayedRun> runs = PlayedToEnd(decoded, start);
    ASSERT_EQ(runs.size(), 2u) << "the start, then from the seek to the end";
    EXPECT_EQ(runs[0].from, 0);
    EXPECT_GE(runs[0].frames, kMusicRate / 4);
    EXPECT_NEAR(runs[1].from, 1.5 * kMusicRate, kMusicRate / 100.0);
  }

  // Plays the first source with the second queued to follow; both play whole, in order.
  void PlayInOrder(const std::vector<std::string>& sources,
                   const std::vector<const testing::MusicTrack*>& tracks) {
    const int64_t start = PlayedFrames();
    app_->Data("player.play", {{"source", sources[0]}});
    app_->Data("player.setNextTrack", {{"source", sources[1]}});
    std::vector<testing::PlayedRun> first = PlayedToEnd(testing::Decode(tracks[0]->path), start);
    std::vector<testing::PlayedRun> second = PlayedToEnd(testing::Decode(tracks[1]->path), start);
    ASSERT_EQ(first.size(), 1u) << tracks[0]->title;
    ASSERT_EQ(second.size(), 1u) << tracks[1]->title;
    for (const auto& run : {first[0], second[0]}) {
      EXPECT_EQ(run.from, 0);
      EXPECT_EQ(run.frames, kTrackFrames);
    }
    EXPECT_GE(second[0].at, first[0].at + first[0].frames);
  }

  // "Next" as the interface takes it: it plays its next entry, with the one after it queued.
  void NextPlaysTheFollowingTracks() {
    app_->Data("player.next");
    EXPECT_FALSE(app_->WaitPush("player.next").is_null());
    PlayInOrder({SourceOf(album_[1]), SourceOf(album_[2])}, {&album_[1], &album_[2]});
  }

  // An edit reaches the cloud library; a change made there arrives as a push and is kept.
  void EditsFollowTheCloud() {
    const std::string id = TrackOf(album_[0]).value("id", "");
    json edited = app_->Data("library.updateTrack", {{"id", id}, {"name", "Tones One"}});
    EXPECT_EQ(edited["name"], "Tones One");
    EXPECT_TRUE(Eventually(
        [&] {
          auto track = cloud_->Get<cloud::Track>(id);
          return track && track->name() == "Tones One";
        },
        kSlow, 20ms));

    const std::string other = TrackOf(album_[1]).value("id", "");
    auto changed = cloud_->Get<cloud::Track>(other);
    ASSERT_TRUE(changed);
    changed->set_name("Tones Two");
    changed->set_lastmodified(changed->lastmodified() + 1000);
    cloud_->Put(*changed);
    // Earlier pushes tell of the records as they were; the change is the last of them.
    auto is_the_change = [&](json pushed) {
      json document = pushed["data"]["Document"];
      return document.is_object() && document.value("id", "") == other &&
             document.value("name", "") == "Tones Two";
    };
    json pushed;
    do {
      pushed = app_->WaitPush("library.updateLibraryItem");
    } while (!pushed.is_null() && !is_the_change(pushed));
    EXPECT_FALSE(pushed.is_null()) << "no push of the cloud's change";
    std::set<std::string> names;
    const json listed = Tracks();
    for (const json& item : listed["items"]) names.insert(item.value("name", ""));
    EXPECT_EQ(names, (std::set<std::string>{"Tones One", "Tones Two", "Tones 3"}));
  }

  // A playlist of two tracks kept offline plays, whole and in order, with the storage
  // stand-in gone.
  void PlaylistPlaysOffline() {
    json items = app_->Data("library.createPlaylistItems",
                            {{"playlist", {{"name", "Offline"}}},
                             {"position", 0},
                             {"items",
                              {{{"relatedTrackId", TrackOf(album_[0])["id"]}},
                               {{"relatedTrackId", TrackOf(album_[1])["id"]}}}}});
    ASSERT_EQ(items.size(), 2u) << items;
    const std::vector<std::string> ids = {items[0].value("id", ""), items[1].value("id", "")};
    EXPECT_EQ(app_->Data("download.downloadPlaylistItems", {{"ids", ids}}), json(ids));
    std::set<std::string> downloaded;
    while (downloaded.size() < ids.size()) {
      json pushed = app_->WaitPush("library.fileDownloaded");
      ASSERT_FALSE(pushed.is_null()) << "downloaded " << downloaded.size() << " of 2";
      downloaded.insert(pushed.value("data", ""));
    }
    EXPECT_EQ(downloaded, std::set<std::string>(ids.begin(), ids.end()));
    storage_->json_server().Stop();
    storage_->file_server().Stop();
    PlayInOrder(
        {"nimb://playlistItem/" + TrackOf(album_[0]).value("fileItemId", "") + "_" + ids[0],
         "nimb://playlistItem/" + TrackOf(album_[1]).value("fileItemId", "") + "_" + ids[1]},
        {&album_[0], &album_[1]});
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
    EXPECT_TRUE(
        Eventually([&] { return (stats = Library("library.stats")) == empty; }, kSlow, 20ms))
        << stats;
  }

  // A track of the cloud library whose file is the `n`-th tone's, at the storage; its id.
  std::string PutCloudTrack(size_t n = 0) {
    const std::string bytes = ReadBytes(album_[n].path);
    cloud::Track track;
    *track.mutable_id() = objectid::FromOid(objectid::NewOid());
    track.set_name(album_[n].title);
    track.set_tracknumber(static_cast<uint32_t>(n + 1));
    track.set_fileitemid(storage_->Put("Music/Tones/" + std::to_string(n + 1) + ".flac", bytes));
    track.set_fileitemsize(bytes.size());
    track.set_fileitemext("flac");
    track.set_lastmodified(static_cast<uint64_t>(utils::MillisecondsNow()));
    cloud_->Put(track);
    return objectid::Hex(track.id());
  }

  // Every file of the album once at the storage and once in the library.
  void EveryFileOnce() {
    ASSERT_TRUE(
        Eventually([&] { return (tracks_ = Tracks()).value("total", 0) == 3; }, kSlow, 20ms))
        << tracks_.dump();
    std::multiset<std::string> contents;
    for (const auto& file : storage_->Files()) contents.insert(file.content);
    EXPECT_EQ(contents.size(), 3u);
    for (const auto& track : album_) EXPECT_EQ(contents.count(ReadBytes(track.path)), 1u);
  }
  // Makes the storage stand-in drop every request, as a stopped one would, or answer again.
  void StorageDown(bool down) {
    for (fakes::HttpServer* server : {&storage_->json_server(), &storage_->file_server()})
      if (down)
        server->Inject({.kind = fakes::HttpFault::Kind::kDrop});
      else
        server->ClearFaults();
  }
  fs::path LibraryFile() const { return pellar_.data_dir() / "db/library"; }
  // Waits until every row of the upload queue is done; the rows' states and errors when not.
  ::testing::AssertionResult EveryUploadDone() {
    if (Eventually(
            [&] {
              return QueryText(LibraryFile(),
                               "SELECT count(*) FROM upload_items WHERE status != 3") == "0";
            },
            kSlow, 20ms))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << QueryText(LibraryFile(),
                        "SELECT group_concat(status || ':' || error, ', ') FROM upload_items");
  }
  // Makes the cloud library's stand-in refuse every call as unavailable, or answer again.
  void CloudDown(bool down) {
    if (down)
      cloud_->server().Inject(
          "", {.kind = fakes::Fault::Kind::kStatus, .code = grpc::StatusCode::kUnavailable});
    else
      cloud_->server().ClearFaults();
  }
  // Edits of one playlist, each of which needs the one before it at the cloud; gives its id.
  std::string EditAPlaylist() {
    json playlist = app_->Data("library.createPlaylist", {{"name", "Road"}});
    const std::string id = playlist.value("id", "");
    for (const char* name : {"Road 2", "Road 3"})
      app_->Data("library.updatePlaylist", {{"id", id}, {"name", name}});
    return id;
  }
  // The edits of EditAPlaylist, arrived whole and in order.
  void ThePlaylistEditsArrived(const std::string& id) {
    EXPECT_TRUE(Eventually(
        [&] {
          auto stored = cloud_->Get<cloud::Playlist>(id);
          return stored && stored->name() == "Road 3";
        },
        kSlow, 20ms))
        << "the edits arrive in order";
    EXPECT_EQ(cloud_->All<cloud::Playlist>().size(), 1u);
  }

  static constexpr int64_t kTrackFrames = static_cast<int64_t>(testing::kTrackSeconds * kMusicRate);

  testing::TempDir home_;
  const fs::path capture_ = home_ / "played.f32";
  std::unique_ptr<fakes::FakeAccountService> account_;
  std::unique_ptr<fakes::FakeStorage> storage_;
  std::unique_ptr<fakes::FakeCloud> cloud_;
  std::unique_ptr<fakes::FakeArtworkService> artwork_;
  std::vector<testing::MusicTrack> album_;
  json tracks_;  // the last "library.tracks"
  std::map<std::string, std::chrono::steady_clock::time_point> last_library_;
  PellarProcess pellar_{home_.path()};
  int starts_ = 0;
  pid_t pid_ = 0;
  testing::ShellStart shell_;
  std::unique_ptr<Interface> app_;
};

TEST_F(ScenarioTest, FromSignInToSignOut) {
  StartPellar();
  SignIn();
  UploadTheAlbum();
  if (HasFatalFailure()) return;
  PlayAndSeek();
  NextPlaysTheFollowingTracks();
  EditsFollowTheCloud();
  PlaylistPlaysOffline();
  SignOut();
}

// The storage stops while the album goes up and comes back: the queue goes on by itself and
// sends every file once.
TEST_F(ScenarioTest, StorageStoppedMidUploadThenStarted) {
  StartPellar();
  SignIn();
  StorageDown(true);
  app_->Data("upload.uploadFiles", {{"Files", {(home_ / "Music").string()}}});
  ASSERT_TRUE(Eventually([&] { return !storage_->json_server().requests().empty(); }, kSlow, 20ms))
      << "an upload began";
  // The behaviour under test: the storage stays down a while, a few of the requests dropped.
  std::this_thread::sleep_for(500ms);
  StorageDown(false);
  EveryFileOnce();
}

// While the cloud library refuses, local edits wait; once it answers they arrive in order.
TEST_F(ScenarioTest, CloudRefusingForAWhile) {
  StartPellar();
  SignIn();
  CloudDown(true);
  const size_t calls = cloud_->server().calls().size();
  const std::string playlist = EditAPlaylist();
  ASSERT_TRUE(Eventually([&] { return cloud_->server().calls().size() > calls; }, kSlow, 20ms))
      << "the first edit was refused";
  EXPECT_TRUE(cloud_->All<cloud::Playlist>().empty());
  CloudDown(false);
  ThePlaylistEditsArrived(playlist);
}

// Pellar killed with uploads and cloud edits queued (the storage down, the cloud library
// refusing) keeps a sound library file with its queues, and sends each queued thing once,
// in order, when it starts again.
TEST_F(ScenarioTest, KilledWithWorkQueuedLosesNothing) {
  StartPellar();
  SignIn();
  StorageDown(true);
  CloudDown(true);
  app_->Data("upload.uploadFiles", {{"Files", {(home_ / "Music").string()}}});
  const std::string playlist = EditAPlaylist();
  ASSERT_TRUE(Eventually([&] { return !storage_->json_server().requests().empty(); }, kSlow, 20ms));

  KillPellar();
  EXPECT_EQ(QueryText(LibraryFile(), "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(QueryText(LibraryFile(), "SELECT count(*) FROM upload_items"), "3");
  EXPECT_NE(QueryText(LibraryFile(), "SELECT count(*) FROM up_sync_items WHERE done = 0"), "0");
  EXPECT_TRUE(storage_->Files().empty());

  StorageDown(false);
  CloudDown(false);
  StartPellar();
  // The interface starts by asking for the sign-in, which the kept token answers at once.
  app_->Call("account.login");
  EXPECT_FALSE(app_->WaitPush("account.loggedIn").is_null());
  EveryFileOnce();
  ThePlaylistEditsArrived(playlist);
  EXPECT_TRUE(Eventually([&] { return cloud_->All<cloud::Track>().size() == 3; }, kSlow, 20ms));
}

// The storage moved to another host between two runs (the stand-ins started again elsewhere):
// the kept sign-in learns the new host and token at its resume, and the uploads of the next run
// reach the new storage without a sign-out.
TEST_F(ScenarioTest, AKeptSignInFollowsItsStorageToAnotherHost) {
  StartPellar();
  SignIn();
  ::kill(shell_.pid, SIGTERM);  // stopped as a user stops it
  EXPECT_EQ(PellarProcess::Wait(pid_), 0) << pellar_.Stderr();
  pid_ = 0;
  app_.reset();

  std::unique_ptr<fakes::FakeStorage> old = std::move(storage_);
  old->json_server().Stop();
  old->file_server().Stop();
  auto moved = fakes::FakeStorage::Start();
  ASSERT_TRUE(moved) << moved.error().message();
  storage_ = std::move(*moved);
  ASSERT_NE(storage_->host(), old->host());
  json details = fakes::FakeAccountService::DefaultDetails();
  details["fileCloud"] = {{"token", storage_->token()}, {"clouds", {storage_->host()}}};
  account_->SetDetails(details);

  StartPellar();
  app_->Call("account.login");
  EXPECT_FALSE(app_->WaitPush("account.loggedIn").is_null());
  // Announced with the kept details; the new ones follow from the account service.
  json servers;
  EXPECT_TRUE(Eventually(
      [&] {
        return (servers = app_->Data("account.getInfo")["servers"]) == json({storage_->host()});
      },
      kSlow, 20ms))
      << servers;
  UploadTheAlbum();
}

// A kept sign-in is announced at once, though the account service takes the renewal of its
// storage details and never answers; a cloud track played in the same breath as the sign-in
// waits for the storage hosts and plays.
TEST_F(ScenarioTest, AKeptSignInIsAnnouncedAtOnceAndACloudTrackPlaysAtTheStart) {
  PutCloudTrack(0);
  StartPellar();
  SignIn();
  ASSERT_TRUE(Eventually([&] { return (tracks_ = Tracks()).value("total", 0) == 1; }, kSlow, 20ms))
      << tracks_.dump();
  const std::string source = SourceOf(album_[0]);
  ::kill(shell_.pid, SIGTERM);
  EXPECT_EQ(PellarProcess::Wait(pid_), 0) << pellar_.Stderr();
  pid_ = 0;
  app_.reset();

  account_->server().Inject({.kind = fakes::HttpFault::Kind::kFreeze});
  const size_t asked = account_->server().requests().size();
  StartPellar();
  const auto asked_at = std::chrono::steady_clock::now();
  app_->Call("account.login");
  json played = app_->Call("player.play", {{"source", source}});
  EXPECT_FALSE(played.contains("error")) << played;
  EXPECT_FALSE(app_->WaitPush("account.loggedIn").is_null());
  // At most: the push may have come before the play's reply.
  RecordProperty("signed_in_ms", static_cast<int>((std::chrono::steady_clock::now() - asked_at) /
                                                  std::chrono::milliseconds(1)));
  EXPECT_FALSE(app_->WaitPush("player.trackPlaying").is_null());
  PlayedToEnd(testing::Decode(album_[0].path), 0);
  EXPECT_TRUE(Eventually([&] { return account_->server().requests().size() > asked; }));
  EXPECT_EQ(account_->token_requests("refresh_token"), 0) << "the renewal is still held";
  account_->server().ClearFaults();
}

// A track kept offline is marked "localId" "true" as soon as a sign-in after a sign-out has
// pulled it again, though the sign-out emptied the library; one without an offline copy keeps
// "" throughout, whatever the cloud holds as its "localId".
TEST_F(ScenarioTest, OfflineMarksComeBackWithTheFirstPullAfterASignOut) {
  const std::vector<std::string> ids = {PutCloudTrack(0), PutCloudTrack(1)};
  for (const std::string& id : ids) {
    auto track = cloud_->Get<cloud::Track>(id);
    ASSERT_TRUE(track);
    track->set_localid(id);  // as another device of the user left it
    cloud_->Put(*track);
  }
  // The "localId" of each of the two tracks, as listed now.
  auto marks = [&] {
    tracks_ = Tracks();
    EXPECT_EQ(tracks_.value("total", 0), 2) << tracks_;
    return std::vector<std::string>{TrackOf(album_[0]).value("localId", "?"),
                                    TrackOf(album_[1]).value("localId", "?")};
  };
  StartPellar();
  SignIn();
  EXPECT_FALSE(app_->WaitPush("library.syncDone").is_null());
  EXPECT_EQ(marks(), (std::vector<std::string>{"", ""})) << tracks_;
  EXPECT_EQ(app_->Data("download.downloadTracks", {{"ids", {ids[0]}}}), json({ids[0]}));
  EXPECT_EQ(app_->WaitPush("library.fileDownloaded").value("data", ""), ids[0]);
  EXPECT_EQ(marks(), (std::vector<std::string>{"true", ""})) << tracks_;

  SignOut();
  app_->DropPushes();
  json logged_in = testing::SignIn(*app_, shell_);
  EXPECT_EQ(logged_in["data"]["email"], fakes::FakeAccountService::kEmail);
  EXPECT_FALSE(app_->WaitPush("library.syncDone").is_null());
  EXPECT_EQ(marks(), (std::vector<std::string>{"true", ""})) << tracks_;
}

// When a sign-in's pull is ended by a kill or a quit.
enum class SignInMoment { kAfterTheCallback, kMidPull, kAfterThePull };
struct SignInEnding {
  SignInMoment moment;
  bool killed;  // else the user quits
};

// Pellar killed or quit at a moment of a sign-in (a sign-in after a sign-out, which emptied
// the library and kept the offline copies): the next start with the kept sign-in completes the
// pull and marks every copy, as the sign-in would have.
class EndedDuringASignInTest : public ScenarioTest,
                               public ::testing::WithParamInterface<SignInEnding> {};

TEST_P(EndedDuringASignInTest, TheNextStartListsAndMarksEverything) {
  const SignInEnding ending = GetParam();
  std::vector<std::string> ids;
  for (size_t n = 0; n < album_.size(); ++n) ids.push_back(PutCloudTrack(n));
  const auto marked = [&] {
    tracks_ = Tracks();
    size_t n = 0;
    for (const json& item : tracks_.value("items", json::array()))
      n += item.value("localId", "") == "true";
    return n;
  };
  StartPellar();
  SignIn();
  EXPECT_FALSE(app_->WaitPush("library.syncDone").is_null());
  EXPECT_EQ(app_->Data("download.downloadTracks", {{"ids", ids}}), json(ids));
  ASSERT_TRUE(Eventually([&] { return marked() == ids.size(); }, kSlow, 20ms)) << tracks_;
  SignOut();
  app_->DropPushes();

  const auto track_finds = [&] {
    size_t n = 0;
    for (const auto& call : cloud_->server().calls()) n += call.method.ends_with("/TrackFind");
    return n;
  };
  const size_t finds = track_finds();
  if (ending.moment == SignInMoment::kMidPull)
    cloud_->server().Inject("/api.v1.Service/TrackFind",
                            {.kind = fakes::Fault::Kind::kDelay, .delay = kSlow, .times = 1});
  ASSERT_TRUE(testing::Authorize(*app_, shell_));
  if (ending.moment == SignInMoment::kMidPull) {
    ASSERT_TRUE(Eventually([&] { return track_finds() > finds; }, kSlow, 20ms));
  }
  if (ending.moment == SignInMoment::kAfterThePull) {
    EXPECT_FALSE(app_->WaitPush("library.syncDone").is_null());
  }
  if (ending.killed) {
    KillPellar();
  } else {
    ::kill(shell_.pid, SIGTERM);
    EXPECT_EQ(PellarProcess::Wait(pid_), 0) << pellar_.Stderr();
    pid_ = 0;
    app_.reset();
  }
  cloud_->server().ClearFaults();

  StartPellar();
  app_->Call("account.login");
  EXPECT_FALSE(app_->WaitPush("account.loggedIn").is_null());
  EXPECT_TRUE(
      Eventually([&] { return marked() == 3 && tracks_.value("total", 0) == 3; }, kSlow, 20ms))
      << tracks_;
}

constexpr SignInEnding kSignInEndings[] = {
    {SignInMoment::kAfterTheCallback, true}, {SignInMoment::kMidPull, true},
    {SignInMoment::kAfterThePull, true},     {SignInMoment::kAfterTheCallback, false},
    {SignInMoment::kMidPull, false},         {SignInMoment::kAfterThePull, false},
};

std::string EndingName(const ::testing::TestParamInfo<SignInEnding>& info) {
  constexpr const char* kMoments[] = {"AfterTheCallback", "MidPull", "AfterThePull"};
  return std::string(info.param.killed ? "Killed" : "Quit") +
         kMoments[static_cast<int>(info.param.moment)];
}

INSTANTIATE_TEST_SUITE_P(Moments, EndedDuringASignInTest, ::testing::ValuesIn(kSignInEndings),
                         EndingName);

// Artwork goes up in the user's name with a token that the account renews: before the upload
// when it has expired, and once more when the artwork service refuses it.
TEST_F(ScenarioTest, ArtworkUploadRenewsAnExpiredToken) {
  account_->SetExpiresIn(5s);  // expired at once by the 10 s validity margin
  StartPellar();
  EXPECT_FALSE(app_->WaitPush("account.loggedOut").is_null());
  ASSERT_TRUE(testing::Authorize(*app_, shell_));
  EXPECT_EQ(app_->Data("account.isAuthorized"), false) << "the token is kept, but expired";
  account_->SetExpiresIn(3600s);
  const fs::path image = home_ / "cover.jpg";
  std::ofstream(image, std::ios::binary) << "\xff\xd8\xff\xe0 cover bytes";
  const std::string playlist = app_->Data("library.createPlaylist", {{"name", "Art"}})["id"];

  json edited =
      app_->Data("library.updatePlaylist", {{"id", playlist}, {"artwork", image.string()}});
  EXPECT_FALSE(edited.value("artworkHash", "").empty()) << edited;
  EXPECT_EQ(account_->token_requests("refresh_token"), 1) << "renewed before the upload";
  EXPECT_EQ(artwork_->refused(), 0);
  EXPECT_EQ(artwork_->images().size(), 1u);
  EXPECT_EQ(app_->Data("account.isAuthorized"), true) << "the renewed token is kept";

  account_->ExpireAccessTokens();  // the service no longer takes the token Pellar holds
  const fs::path another = home_ / "another cover.jpg";
  std::ofstream(another, std::ios::binary) << "\xff\xd8\xff\xe0 another cover";
  edited = app_->Data("library.updatePlaylist", {{"id", playlist}, {"artwork", another.string()}});
  EXPECT_FALSE(edited.value("artworkHash", "").empty()) << edited;
  EXPECT_EQ(artwork_->refused(), 1);
  EXPECT_EQ(account_->token_requests("refresh_token"), 2) << "renewed once after the 401";
  EXPECT_EQ(artwork_->images().size(), 2u);
}

// Pellar killed while files go up and downloads come in (the storage taking the requests and
// answering nothing) carries on with both once started again and signed in: every file
// reaches the storage once, every download is stored once, and no partial file is kept.
TEST_F(ScenarioTest, KilledDuringUploadsAndDownloadsCarriesOn) {
  StartPellar();
  SignIn();
  UploadTheAlbum();
  if (HasFatalFailure()) return;
  std::vector<std::string> downloads;
  for (const auto& track : album_) downloads.push_back(TrackOf(track).value("id", ""));
  const auto more = testing::WriteAlbum(home_ / "More" / "Hums", "Hums", "Bo", {0.2, 0.3, 0.4});
  album_.insert(album_.end(), more.begin(), more.end());
  const auto requests_to = [&](const char* method, const char* path) {
    size_t n = 0;
    for (const auto& r : storage_->file_server().requests())
      n += r.method == method && r.Path() == path;
    return n;
  };
  storage_->file_server().Inject(
      {.kind = fakes::HttpFault::Kind::kFreeze, .matches = [](const fakes::HttpRequest& r) {
         return r.method != "HEAD";  // uploads and file bodies
       }});
  app_->Data("upload.uploadFiles", {{"Files", {(home_ / "More").string()}}});
  app_->Data("download.downloadTracks", {{"ids", downloads}});
  ASSERT_TRUE(Eventually(
      [&] { return requests_to("POST", "/upload") >= 1 && requests_to("GET", "/file") >= 1; },
      kSlow, 20ms));

  KillPellar();
  storage_->file_server().ClearFaults();

  StartPellar();
  app_->Call("account.login");
  EXPECT_FALSE(app_->WaitPush("account.loggedIn").is_null());
  ASSERT_TRUE(Eventually([&] { return (tracks_ = Tracks()).value("total", 0) == 6; }, kSlow, 20ms))
      << tracks_.dump();
  std::multiset<std::string> contents;
  for (const auto& file : storage_->Files()) contents.insert(file.content);
  EXPECT_EQ(contents.size(), 6u);
  for (const auto& track : album_)
    EXPECT_EQ(contents.count(ReadBytes(track.path)), 1u) << track.title;
  EXPECT_TRUE(Eventually(
      [&] {
        return QueryText(LibraryFile(), "SELECT count(*) FROM upload_items WHERE status != 3") ==
               "0";
      },
      kSlow, 20ms));

  // The downloads: each track marked as kept offline, its file whole, nothing half-written.
  const fs::path offline = pellar_.data_dir() / "cache" / "persistent";
  std::vector<fs::path> kept;
  EXPECT_TRUE(Eventually(
      [&] {
        tracks_ = Tracks();
        size_t marked = 0;
        for (const json& item : tracks_["items"])
          marked += std::find(downloads.begin(), downloads.end(), item.value("id", "")) !=
                        downloads.end() &&
                    item.value("localId", "") == "true";
        kept.clear();
        for (const auto& entry : fs::recursive_directory_iterator(offline))
          if (entry.is_regular_file() &&
              !entry.path().lexically_relative(offline).string().starts_with(".metadata"))
            kept.push_back(entry.path());
        return marked == downloads.size() && kept.size() == downloads.size();
      },
      kSlow, 20ms))
      << ::testing::PrintToString(kept) << tracks_.dump();
  std::multiset<std::string> stored;
  for (const fs::path& file : kept) {
    EXPECT_FALSE(file.filename().string().starts_with(".")) << file;
    stored.insert(ReadBytes(file));
  }
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(stored.count(ReadBytes(album_[i].path)), 1u) << album_[i].title;
}

// Pellar killed while eight files go up, one of them taken whole by the storage whose answer
// never came, carries on once started again and signed in, with the kept sign-in or anew:
// every queued file reaches the storage exactly once (the one it holds only checked), and
// each track is in the library once.
class KilledDuringUploadsTest : public ScenarioTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KilledDuringUploadsTest, SendsEachOnceAfterTheRestart) {
  const bool sign_in_anew = GetParam();
  const auto more =
      testing::WriteAlbum(home_ / "Music" / "Hums", "Hums", "Bo", {0.15, 0.25, 0.3, 0.4, 0.45});
  album_.insert(album_.end(), more.begin(), more.end());
  ASSERT_EQ(album_.size(), 8u);
  // Two files go up as usual; the storage takes the third and its answer is lost; the
  // uploads after it hang.
  auto uploads = std::make_shared<std::atomic<int>>(0);
  storage_->file_server().Inject({.kind = fakes::HttpFault::Kind::kLoseAnswer,
                                  .matches = [uploads](const fakes::HttpRequest& r) {
                                    return r.method == "POST" && ++*uploads == 3;
                                  }});
  storage_->file_server().Inject(
      {.kind = fakes::HttpFault::Kind::kFreeze, .matches = [uploads](const fakes::HttpRequest& r) {
         return r.method == "POST" && *uploads > 3;
       }});
  StartPellar();
  SignIn();
  app_->Data("upload.uploadFiles", {{"Files", {(home_ / "Music").string()}}});
  ASSERT_TRUE(
      Eventually([&] { return *uploads >= 4 && storage_->Files().size() == 3; }, kSlow, 20ms))
      << *uploads << " uploads, " << storage_->Files().size() << " stored";

  KillPellar();
  storage_->file_server().ClearFaults();
  EXPECT_EQ(QueryText(LibraryFile(), "PRAGMA integrity_check"), "ok");
  EXPECT_NE(QueryText(LibraryFile(), "SELECT count(*) FROM upload_items WHERE status != 3"), "0");
  // A sign-in kept from before, or none (the settings gone with the kill).
  if (sign_in_anew) fs::remove(pellar_.data_dir() / "db/settings");

  StartPellar();
  if (sign_in_anew) {
    SignIn();
  } else {
    app_->Call("account.login");
    EXPECT_FALSE(app_->WaitPush("account.loggedIn").is_null());
  }
  ASSERT_TRUE(EveryUploadDone());
  tracks_ = Tracks();
  EXPECT_EQ(tracks_.value("total", 0), 8) << tracks_.dump();
  std::multiset<std::string> titles;
  for (const json& item : tracks_["items"]) titles.insert(item.value("name", ""));
  std::multiset<std::string> contents;
  for (const auto& file : storage_->Files()) contents.insert(file.content);
  EXPECT_EQ(contents.size(), 8u);
  for (const auto& track : album_) {
    EXPECT_EQ(contents.count(ReadBytes(track.path)), 1u) << track.title;
    EXPECT_EQ(titles.count(track.title), 1u) << track.title;
  }
  EXPECT_EQ(QueryText(LibraryFile(), "SELECT count(*) FROM upload_items"), "8");
}

// Pellar killed while many files go up, more of them taken from the queue than the workers
// run: at the next start no row is left in progress, before any sign-in; once signed in and
// the queue settled, every file reached the storage once.
TEST_F(ScenarioTest, KilledMidUploadLeavesNoRowInProgress) {
  std::vector<double> levels;
  for (int n = 0; n < 24; ++n) levels.push_back(0.1 + 0.01 * n);
  album_ = testing::WriteAlbum(home_ / "Many", "Many", "Cy", levels);
  ASSERT_EQ(album_.size(), levels.size());
  auto uploads = std::make_shared<std::atomic<int>>(0);
  storage_->file_server().Inject(
      {.kind = fakes::HttpFault::Kind::kFreeze, .matches = [uploads](const fakes::HttpRequest& r) {
         return r.method == "POST" && ++*uploads > 4;
       }});
  StartPellar();
  SignIn();
  app_->Data("upload.uploadFiles", {{"Files", {(home_ / "Many").string()}}});
  ASSERT_TRUE(Eventually([&] { return *uploads > 5; }, kSlow, 20ms)) << *uploads;
  KillPellar();
  storage_->file_server().ClearFaults();
  EXPECT_NE(QueryText(LibraryFile(), "SELECT count(*) FROM upload_items WHERE status = 1"), "0");

  // Queued again at the start, before any sign-in; then sent.
  StartPellar();
  EXPECT_EQ(app_->Data("upload.loadData"), nullptr);
  EXPECT_EQ(QueryText(LibraryFile(), "SELECT count(*) FROM upload_items WHERE status = 1"), "0");
  app_->Call("account.login");
  EXPECT_FALSE(app_->WaitPush("account.loggedIn").is_null());
  EXPECT_TRUE(EveryUploadDone());
  std::multiset<std::string> contents;
  for (const auto& file : storage_->Files()) contents.insert(file.content);
  for (const auto& track : album_)
    EXPECT_EQ(contents.count(ReadBytes(track.path)), 1u) << track.title;
}

INSTANTIATE_TEST_SUITE_P(SignIn, KilledDuringUploadsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Anew" : "Kept"; });

// How the user is signed in after the restart: with the sign-in kept, anew (the settings gone
// with the kill), or anew after a sign-out, which empties the library until the pull.
enum class SignInAfter { kKept, kAnew, kAfterASignOut };

// Pellar killed during three downloads, their files half-written, fetches each once more
// after a restart and a sign-in: every file arrives whole and once, nothing half-written is
// left, and downloading the same tracks again finds them kept.
class KilledDuringDownloadsTest : public ScenarioTest,
                                  public ::testing::WithParamInterface<SignInAfter> {
 protected:
  // The regular files of the offline cache, its own records left out.
  std::vector<fs::path> OfflineFiles() {
    const fs::path offline = pellar_.data_dir() / "cache" / "persistent";
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(offline, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file() &&
          !it->path().lexically_relative(offline).string().starts_with(".metadata"))
        files.push_back(it->path());
    return files;
  }
  size_t FileGets() {
    size_t n = 0;
    for (const auto& r : storage_->file_server().requests())
      n += r.method == "GET" && r.Path() == "/file";
    return n;
  }
  // The identifiers of the "library.<push>" pushes until `count` distinct ones came.
  std::set<std::string> PushedIds(const std::string& push, size_t count) {
    std::set<std::string> ids;
    while (ids.size() < count) {
      json pushed = app_->WaitPush("library." + push);
      if (pushed.is_null()) break;
      ids.insert(pushed.value("data", ""));
    }
    return ids;
  }
};

TEST_P(KilledDuringDownloadsTest, FetchesEachOnceAfterTheRestart) {
  const SignInAfter sign_in = GetParam();
  std::vector<std::string> ids;
  for (size_t n = 0; n < album_.size(); ++n) ids.push_back(PutCloudTrack(n));
  const std::set<std::string> all(ids.begin(), ids.end());
  // File bodies come a piece at a time, so the downloads are under way for a while.
  storage_->file_server().Inject({.kind = fakes::HttpFault::Kind::kSlowBody,
                                  .delay = 100ms,
                                  .piece = 2048,
                                  .matches = [](const fakes::HttpRequest& r) {
                                    return r.method == "GET" && r.Path() == "/file";
                                  }});
  StartPellar();
  SignIn();
  EXPECT_FALSE(app_->WaitPush("library.syncDone").is_null());
  EXPECT_EQ(app_->Data("download.downloadTracks", {{"ids", ids}}), json(ids));
  // Both workers write a file of their own; the third download waits.
  ASSERT_TRUE(Eventually(
      [&] {
        size_t written = 0;
        for (const fs::path& file : OfflineFiles()) written += fs::file_size(file) > 0;
        return written >= 2;
      },
      kSlow, 20ms))
      << ::testing::PrintToString(OfflineFiles());

  KillPellar();
  storage_->file_server().ClearFaults();
  if (sign_in == SignInAfter::kAnew) fs::remove(pellar_.data_dir() / "db/settings");
  const size_t gets_before = FileGets();

  StartPellar();
  switch (sign_in) {
    case SignInAfter::kKept:
      app_->Call("account.login");
      EXPECT_FALSE(app_->WaitPush("account.loggedIn").is_null());
      break;
    case SignInAfter::kAnew:
      SignIn();
      break;
    case SignInAfter::kAfterASignOut:
      SignOut();
      EXPECT_EQ(testing::SignIn(*app_, shell_)["data"]["email"], fakes::FakeAccountService::kEmail);
      break;
  }
  EXPECT_EQ(PushedIds("fileDownloaded", all.size()), all);
  EXPECT_FALSE(app_->HasPush("library.fileDownloadError"));
  EXPECT_EQ(FileGets() - gets_before, ids.size()) << "each file fetched once";
  std::vector<fs::path> kept = OfflineFiles();
  EXPECT_EQ(kept.size(), ids.size()) << ::testing::PrintToString(kept);
  std::multiset<std::string> stored;
  for (const fs::path& file : kept) {
    EXPECT_FALSE(file.filename().string().starts_with(".")) << file;
    stored.insert(ReadBytes(file));
  }
  for (const auto& track : album_) EXPECT_EQ(stored.count(ReadBytes(track.path)), 1u);

  // Asked for again, they are there already: no error, nothing fetched.
  app_->DropPushes();
  EXPECT_EQ(app_->Data("download.downloadTracks", {{"ids", ids}}), json(ids));
  EXPECT_EQ(PushedIds("fileDownloaded", all.size()), all);
  EXPECT_FALSE(app_->HasPush("library.fileDownloadError"));
  EXPECT_EQ(FileGets() - gets_before, ids.size());
  EXPECT_EQ(OfflineFiles().size(), ids.size());
  tracks_ = Tracks();
  for (const auto& track : album_) EXPECT_EQ(TrackOf(track).value("localId", ""), "true");
}

INSTANTIATE_TEST_SUITE_P(SignIn, KilledDuringDownloadsTest,
                         ::testing::Values(SignInAfter::kKept, SignInAfter::kAnew,
                                           SignInAfter::kAfterASignOut),
                         [](const auto& info) {
                           switch (info.param) {
                             case SignInAfter::kKept:
                               return "Kept";
                             case SignInAfter::kAnew:
                               return "Anew";
                             default:
                               return "AfterASignOut";
                           }
                         });

}  // namespace
}  // namespace pellar
