// The download manager and its "download" commands over the storage stand-in: downloads queue
// in memory, and in a queue file when given, and run on the workers, which follow sign-in and
// the network on the bus.

#include "download/manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include "download/commands.h"
#include "download/fixture.h"
#include "lib/openssl/sha1.h"
#include "media_fixtures/media_fixtures.h"
#include "meta/info.h"
#include "meta/sheet_search.h"
#include "player/source.h"
#include "testing/eventually.h"

namespace pellar::download {
namespace {

using api::PlaylistItem;
using api::Track;
using pellar::testing::Eventually;
using namespace std::chrono_literals;

class ManagerTest : public testing::DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    manager_ = std::make_unique<Manager>(Options{.services = services_, .bus = &bus_});
    manager_->Start();
    commands_ = Commands(*manager_);
  }
  void TearDown() override {
    manager_.reset();
    DownloadTest::TearDown();
  }

  Result<rpc::Data> Command(const std::string& name, nlohmann::json params) {
    for (const auto& command : commands_) {
      if (command->Name() == name)
        return command->Execute({.cmd = "download." + name, .params = std::move(params)});
    }
    ADD_FAILURE() << name;
    return Fail("no command");
  }

  bool Downloaded(const std::string& id) {
    const auto names = About(id);
    return std::find(names.begin(), names.end(), "fileDownloaded") != names.end();
  }

  // Publishes the event and waits until the workers are down and their threads have ended.
  void StopWith(bus::EventType type, std::any data = {}) {
    bus_.Publish(type, std::move(data));
    ASSERT_TRUE(Eventually([&] { return manager_->WorkersCount() == 0; }));
    manager_->WaitStopped();
  }

  // The tracks of a CUE sheet over one FLAC image, as the upload makes them from the real
  // files, stored in the library with the image in the storage stand-in; their identifiers.
  // The third has a guest performer, so its own name would lie in another folder.
  std::vector<std::string> AddSheet() {
    const std::filesystem::path folder = dir_ / "sheet";
    std::filesystem::create_directories(folder);
    const std::filesystem::path image = folder / "Noël à Paris.flac";
    EXPECT_TRUE(pellar::testing::MakeTone(image, "-c:a flac", 6.0));
    pellar::testing::WriteFile(folder / "Noël à Paris.cue", R"(PERFORMER "Chœur"
TITLE "Noël à Paris"
FILE "Noël à Paris.flac" WAVE
  TRACK 01 AUDIO
    TITLE "Minuit"
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    TITLE "Rue"
    INDEX 01 00:02:00
  TRACK 03 AUDIO
    TITLE "Invité"
    PERFORMER "Guest"
    INDEX 01 00:04:00
)");
    image_ = pellar::testing::ReadFile(image);
    auto sheet = meta::SheetFor(image);
    EXPECT_TRUE(sheet && *sheet) << (sheet ? "no sheet" : sheet.error().message());
    if (!sheet || !*sheet) return {};
    auto info = meta::NewInfo((*sheet)->sheet, {image}, (*sheet)->folder);
    EXPECT_TRUE(info) << info.error().message();
    if (!info) return {};
    const std::string file = storage_->Put("Music/Noël à Paris.flac", image_);
    std::string sha1 = openssl::Hex(openssl::Sha1::Of(image_));
    std::transform(sha1.begin(), sha1.end(), sha1.begin(), ::toupper);
    std::vector<std::string> ids;
    for (api::Track& track : info->tracks) {
      *track.mutable_id() = objectid::FromOid(objectid::NewOid());
      track.set_fileitemid(file);
      track.set_fileitemsha1(sha1);
      track.set_formatname("flac");
      EXPECT_TRUE(track.partial().v());
      EXPECT_TRUE(driver_->Create(track));
      ids.push_back(objectid::Hex(track.id()));
    }
    EXPECT_EQ(ids.size(), 3u);
    file_ = file;
    return ids;
  }

  // Where "nimb://track/..." of the track plays from without the network.
  std::string PlaysFrom(const std::string& track) {
    auto source = player::NewSource(
        "nimb://track/" + file_ + "_" + track, offline_.get(),
        [](const std::string&) -> Result<std::string> { return Fail("no network"); });
    return source ? source->String() : "";
  }

  size_t Gets() {
    size_t gets = 0;
    for (const auto& r : storage_->file_server().requests()) gets += r.method == "GET";
    return gets;
  }

  bus::Bus bus_;
  std::unique_ptr<Manager> manager_;
  rpc::CommandTable commands_;
  std::string image_, file_;
};

TEST_F(ManagerTest, APlaylistsItemsAreDownloadedAndMarked) {
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i)
    ids.push_back(Add<PlaylistItem>(PutFile(std::string(100000 + i, 'p')), "t", i + 1));
  auto result = Command("downloadPlaylistItems", {{"ids", ids}});
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(**result, nlohmann::json(ids));
  ASSERT_TRUE(Eventually([&] {
    return std::all_of(ids.begin(), ids.end(), [&](const auto& id) { return Downloaded(id); });
  }));
  for (const std::string& id : ids) {
    EXPECT_EQ(About(id), (std::vector<std::string>{"fileAddedToDownload", "fileDownloadStarted",
                                                   "updateLibraryItem", "fileDownloaded"}));
    EXPECT_EQ(Marks<PlaylistItem>().at(id), "true");
  }
  EXPECT_EQ(OfflineFiles().size(), ids.size());
}

TEST_F(ManagerTest, DownloadCommandsAnswerForEveryIdentifier) {
  const std::string done = Add(PutFile("done"));
  manager_->Download({done}, tasks::Kind::kTrack);
  ASSERT_TRUE(Eventually([&] { return Downloaded(done); }));
  const std::string fresh = Add(PutFile("fresh"));

  pusher_.Clear();
  auto complete = Command("downloadTracks", {{"ids", {done}}});
  ASSERT_TRUE(complete);
  EXPECT_EQ(**complete, nlohmann::json({done}));
  EXPECT_EQ(About(done), (std::vector<std::string>{"fileAddedToDownload", "fileDownloaded"}));

  pusher_.Clear();
  auto mixed = Command("downloadTracks", {{"ids", {"nothex", fresh}}});
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().message(), "some files failed to download");
  EXPECT_EQ(About("nothex"), std::vector<std::string>{"fileDownloadError"});
  EXPECT_TRUE(Eventually([&] { return Downloaded(fresh); }));

  pusher_.Clear();
  auto empty = Command("downloadTracks", {{"ids", nlohmann::json::array()}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(**empty, nlohmann::json::array());
  EXPECT_TRUE(pusher_.pushes().empty());
  EXPECT_FALSE(Command("downloadTracks", {{"ids", "not a list"}}));
}

TEST_F(ManagerTest, DeleteCommandsAnswerTheRecordsTheyFound) {
  const std::string track = Add(PutFile("bytes"));
  manager_->Download({track}, tasks::Kind::kTrack);
  ASSERT_TRUE(Eventually([&] { return Downloaded(track); }));
  const std::string missing = objectid::OidHex(objectid::NewOid());
  auto deleted = Command("deleteTracks", {{"ids", {missing, track, "nothex"}}});
  ASSERT_TRUE(deleted) << deleted.error().message();
  EXPECT_EQ(**deleted, nlohmann::json({track}));
  EXPECT_EQ(Marks().at(track), "");
  EXPECT_TRUE(OfflineFiles().empty());
  auto none = Command("deletePlaylistItems", {{"ids", {track}}});  // a track is no item
  ASSERT_TRUE(none);
  EXPECT_EQ(**none, nlohmann::json::array());
}

TEST_F(ManagerTest, QueuedDownloadsWaitWhileTheNetworkIsDownOrTheUserSignedOut) {
  struct Case {
    const char* name;
    bus::EventType stop;
    std::any stop_data;
    bus::EventType run;
    std::any run_data;
  };
  const Case cases[] = {
      {"network", bus::BusNetworkStatus, false, bus::BusNetworkStatus, true},
      {"sign-in", bus::BusLoggedOut, {}, bus::BusLoggedIn, {}},
      {"signed out, network up", bus::BusLoggedOut, {}, bus::BusNetworkStatus, true},
  };
  for (const Case& c : cases) {
    StopWith(c.stop, c.stop_data);
    const size_t requests = FileRequests();
    const size_t commands = storage_->commands().size();
    const std::string track = Add(PutFile(std::string(5000, 'w')));
    auto result = Command("downloadTracks", {{"ids", {track}}});
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(manager_->QueuedTasks(), 1u) << c.name;
    EXPECT_EQ(FileRequests(), requests) << c.name;
    EXPECT_EQ(storage_->commands().size(), commands) << c.name;
    EXPECT_EQ(About(track), std::vector<std::string>{"fileAddedToDownload"});

    bus_.Publish(c.run, c.run_data);
    EXPECT_TRUE(Eventually([&] { return Downloaded(track); })) << c.name;
    EXPECT_EQ(manager_->WorkersCount(), 2u) << c.name;
    EXPECT_EQ(Marks().at(track), "true") << c.name;
  }
}

TEST_F(ManagerTest, WorkersStayAsTheyAreOnABadNetworkReportOrASecondSignIn) {
  StopWith(bus::BusLoggedOut);
  bus_.Publish(bus::BusNetworkStatus, std::string("up"));  // logged, read neither way
  bus_.Publish(bus::BusNetworkStatus, 1);
  bus_.Publish(bus::BusLoggedIn);
  bus_.Publish(bus::BusLoggedIn);
  const std::string track = Add(PutFile("x"));
  manager_->Download({track}, tasks::Kind::kTrack);
  ASSERT_TRUE(Eventually([&] { return Downloaded(track); }));
  EXPECT_EQ(manager_->WorkersCount(), 2u);
  bus_.Publish(bus::BusNetworkStatus, std::string("down"));
  const std::string next = Add(PutFile("y"));
  manager_->Download({next}, tasks::Kind::kTrack);
  EXPECT_TRUE(Eventually([&] { return Downloaded(next); }));
}

// A storage whose file server takes connections and sends nothing: each download ends with an
// error once no byte came for the idle time-out, freeing its worker for the next.
TEST_F(ManagerTest, AFrozenStorageEndsEachDownloadAndFreesItsWorker) {
  manager_.reset();
  services_.idle_timeout = std::chrono::seconds(1);
  manager_ = std::make_unique<Manager>(Options{.services = services_, .bus = &bus_});
  manager_->Start();
  storage_->file_server().Inject({.kind = fakes::HttpFault::Kind::kFreeze});
  std::vector<std::string> tracks;
  for (int i = 0; i < 3; ++i)
    tracks.push_back(Add(PutFile(std::string(9000, 'f')), "t" + std::to_string(i)));
  manager_->Download(tracks, tasks::Kind::kTrack);
  const auto failed = [&](const std::string& id) {
    const auto names = About(id);
    return std::find(names.begin(), names.end(), "fileDownloadError") != names.end();
  };
  // Each runs out one idle time-out (its HEAD hears nothing; no GET follows); the third waits
  // for a worker.
  const bool ended = Eventually([&] { return std::ranges::all_of(tracks, failed); }, 60s);
  if (!ended) storage_->file_server().Stop();  // so that the frozen requests end at last
  ASSERT_TRUE(ended);
  EXPECT_TRUE(OfflineFiles().empty());

  storage_->file_server().ClearFaults();
  const std::string next = Add(PutFile("thawed"), "next");
  manager_->Download({next}, tasks::Kind::kTrack);
  EXPECT_TRUE(Eventually([&] { return Downloaded(next); }));
  EXPECT_EQ(Marks().at(tracks[0]), "");
}

// Downloads a process did not end (it was killed) are in its queue file: the next process
// fetches each once at its first sign-in, after removing what the killed one half-wrote.
TEST_F(ManagerTest, DownloadsLeftInTheQueueFileCarryOnAtTheFirstSignIn) {
  const std::filesystem::path queue = dir_ / "downloads";
  const std::string first = Add(PutFile(std::string(70000, '1')), "one", 1);
  const std::string second = Add(PutFile(std::string(80000, '2')), "two", 2);
  const std::string item = Add<PlaylistItem>(PutFile(std::string(90000, '3')), "three", 3);
  {
    auto left = buckets::BucketStore::Open(queue, {.bucket = "downloads"});
    ASSERT_TRUE(left);
    for (const std::string& key : {"track/" + first, "track/" + second, "playlistItem/" + item,
                                   "track/" + std::string(24, 'a')})  // a record gone since
      ASSERT_TRUE((*left)->Put(key, ""));
  }
  const std::filesystem::path half = dir_ / "offline" / "Artist" / "Album" / ".adding-x1Yz2q";
  std::filesystem::create_directories(half.parent_path());
  std::ofstream(half) << "half a file";
  std::filesystem::last_write_time(half, std::filesystem::last_write_time(half) - 1h);

  manager_.reset();
  manager_ =
      std::make_unique<Manager>(Options{.services = services_, .bus = &bus_, .queue_file = queue});
  manager_->Start();
  EXPECT_EQ(FileRequests(), 0u) << "nothing before the sign-in";
  bus_.Publish(bus::BusLoggedIn);
  ASSERT_TRUE(
      Eventually([&] { return Downloaded(first) && Downloaded(second) && Downloaded(item); }));
  bus_.Publish(bus::BusLoggedIn);       // a second sign-in queues nothing again
  bus_.Publish(bus::BusLibraryPulled);  // the record gone since is given up after a pull
  ASSERT_TRUE(Eventually([&] {
    const auto names = About(std::string(24, 'a'));
    return std::find(names.begin(), names.end(), "fileDownloadError") != names.end();
  }));
  manager_.reset();  // waits for the workers
  EXPECT_EQ((std::vector<std::string>{"Artist/Album/1-one.flac", "Artist/Album/2-two.flac",
                                      "Artist/Album/3-three.flac"}),
            [&] {
              auto files = OfflineFiles();
              std::ranges::sort(files);
              return files;
            }());
  size_t gets = 0;
  for (const auto& r : storage_->file_server().requests()) gets += r.method == "GET";
  EXPECT_EQ(gets, 3u);
  auto stored = buckets::BucketStore::Open(queue, {.bucket = "downloads"});
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)->Keys().value(), std::vector<std::string>{}) << "every download ended";
}

// A sign-in after a sign-out finds the library empty until its first pull has stored the
// records again: a download left in the queue file waits for that pull instead of failing,
// and is fetched once; one asked for again since the start is not queued twice.
TEST_F(ManagerTest, DownloadsLeftWaitForThePullOfRecordsTheLibraryLacks) {
  const std::filesystem::path queue = dir_ / "downloads";
  const std::string pulled = objectid::Hex(objectid::FromOid(objectid::NewOid()));
  const std::string asked_again = Add(PutFile(std::string(60000, '2')), "two", 2);
  {
    auto left = buckets::BucketStore::Open(queue, {.bucket = "downloads"});
    ASSERT_TRUE(left);
    for (const std::string& id : {pulled, asked_again})
      ASSERT_TRUE((*left)->Put("track/" + id, ""));
  }
  manager_.reset();
  manager_ =
      std::make_unique<Manager>(Options{.services = services_, .bus = &bus_, .queue_file = queue});
  manager_->Start();
  StopWith(bus::BusLoggedOut);
  manager_->Download({asked_again}, tasks::Kind::kTrack);
  bus_.Publish(bus::BusLoggedIn);
  StopWith(bus::BusLoggedOut);  // the sign-in has been handled: the record was not there
  EXPECT_EQ(About(pulled), std::vector<std::string>{});

  Add(PutFile(std::string(70000, '1')), "one", 1, pulled);  // the pull stores it
  bus_.Publish(bus::BusLoggedIn);
  bus_.Publish(bus::BusLibraryPulled);
  ASSERT_TRUE(Eventually([&] { return Downloaded(pulled) && Downloaded(asked_again); }));
  manager_.reset();  // waits for the workers
  for (const std::string& id : {pulled, asked_again}) {
    const auto names = About(id);
    EXPECT_EQ(std::count(names.begin(), names.end(), "fileDownloadError"), 0) << id;
  }
  size_t gets = 0;
  for (const auto& r : storage_->file_server().requests()) gets += r.method == "GET";
  EXPECT_EQ(gets, 2u) << "each once";
  EXPECT_EQ(OfflineFiles().size(), 2u);
  auto stored = buckets::BucketStore::Open(queue, {.bucket = "downloads"});
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)->Keys().value(), std::vector<std::string>{}) << "every download ended";
}

TEST_F(ManagerTest, DownloadURLFetchesOnlyHttpAddresses) {
  const std::string file = PutFile("plain");
  auto url = storage_client_->DownloadURL(Context::Background(), file);
  ASSERT_TRUE(url) << url.error().message();
  auto fetched = Command("downloadURL", {{"url", *url}});
  ASSERT_TRUE(fetched);
  EXPECT_EQ(**fetched, *url);
  EXPECT_TRUE(Eventually([&] {
    for (const auto& r : storage_->file_server().requests())
      if (r.method == "GET") return true;
    return false;
  }));
  for (const char* bad : {"file:///etc/passwd", "ftp://127.0.0.1/x", "/etc/passwd", ""})
    EXPECT_FALSE(Command("downloadURL", {{"url", bad}})) << bad;
  EXPECT_TRUE(OfflineFiles().empty());  // nothing is kept
}

// An address that a request line cannot carry as it is (cut at a NUL, split at CR LF or a
// space) is refused before anything is fetched.
TEST_F(ManagerTest, DownloadURLRefusesAddressesItCannotSendAsTheyAre) {
  const std::string file = PutFile("plain");
  auto url = storage_client_->DownloadURL(Context::Background(), file);
  ASSERT_TRUE(url);
  const std::string cases[] = {
      *url + std::string("\0", 1) + "x",
      *url + "\r\nX-Injected: 1",
      *url + "\n",
      *url + " HTTP/1.0",
      std::string("http://127.0.0.1\0.example/", 26),
  };
  for (const std::string& bad : cases) {
    auto refused = Command("downloadURL", {{"url", bad}});
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message(),
              "an address with a NUL, CR, LF or space cannot be downloaded");
  }
  EXPECT_TRUE(storage_->file_server().requests().empty()) << "nothing was fetched";
}

// The tracks of one sheet share its image: downloaded at once, the image is fetched once and
// stored once, every track plays from that copy, and the copy goes with the last of them.
TEST_F(ManagerTest, TheTracksOfOneCueSheetShareOneCopyOfItsImage) {
  const std::vector<std::string> tracks = AddSheet();
  ASSERT_EQ(tracks.size(), 3u);
  auto queued = Command("downloadTracks", {{"ids", tracks}});
  ASSERT_TRUE(queued) << queued.error().message();
  ASSERT_TRUE(Eventually([&] {
    return std::all_of(tracks.begin(), tracks.end(), [&](const auto& t) { return Downloaded(t); });
  }));

  const std::vector<std::string> files = OfflineFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::filesystem::path copy = dir_ / "offline" / files[0];
  EXPECT_EQ(files[0], "Chœur/Noël à Paris/Noël à Paris.flac");
  EXPECT_EQ(pellar::testing::ReadFile(copy), image_);
  EXPECT_EQ(Gets(), 1u);
  EXPECT_EQ(offline_->Size(), static_cast<int64_t>(image_.size()));
  for (const std::string& track : tracks) {
    SCOPED_TRACE(track);
    EXPECT_EQ(Marks().at(track), "true");
    // Every track hears of its own download, also those that found the copy made for another.
    const auto told = About(track);
    std::vector<std::string> steps;
    for (const std::string& name : told)
      if (name != "updateLibraryItem") steps.push_back(name);
    EXPECT_EQ(steps, (std::vector<std::string>{"fileAddedToDownload", "fileDownloadStarted",
                                               "fileDownloaded"}));
    const auto done = std::find(told.begin(), told.end(), "fileDownloaded");
    EXPECT_NE(std::find(told.begin(), done, "updateLibraryItem"), done) << "its mark untold";
    EXPECT_EQ(PlaysFrom(track), copy.string());
  }

  // Whichever track the file was fetched for, the others keep it.
  for (size_t n = 0; n < tracks.size(); ++n) {
    SCOPED_TRACE(n);
    auto deleted = Command("deleteTracks", {{"ids", {tracks[n]}}});
    ASSERT_TRUE(deleted) << deleted.error().message();
    EXPECT_EQ(Marks().at(tracks[n]), "");
    const bool last = n + 1 == tracks.size();
    EXPECT_EQ(std::filesystem::exists(copy), !last);
    for (size_t left = n + 1; left < tracks.size(); ++left) {
      EXPECT_EQ(Marks().at(tracks[left]), "true");
      EXPECT_EQ(PlaysFrom(tracks[left]), copy.string());
    }
  }
  EXPECT_TRUE(OfflineFiles().empty());
  EXPECT_TRUE(offline_->GetItemsByPrefix("", 0).empty());
}

// An image cut short (while signed out, say) is no copy for any of its tracks: downloading
// them again fetches it once more and stores it whole in the same place.
TEST_F(ManagerTest, ACutImageIsFetchedAnewOnceForAllItsTracks) {
  const std::vector<std::string> tracks = AddSheet();
  ASSERT_EQ(tracks.size(), 3u);
  manager_->Download(tracks, tasks::Kind::kTrack);
  ASSERT_TRUE(Eventually([&] {
    return std::all_of(tracks.begin(), tracks.end(), [&](const auto& t) { return Downloaded(t); });
  }));
  const std::vector<std::string> files = OfflineFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::filesystem::path copy = dir_ / "offline" / files[0];
  std::filesystem::resize_file(copy, image_.size() / 2);

  pusher_.Clear();
  auto queued = Command("downloadTracks", {{"ids", tracks}});
  ASSERT_TRUE(queued) << queued.error().message();
  ASSERT_TRUE(Eventually([&] {
    return std::all_of(tracks.begin(), tracks.end(), [&](const auto& t) { return Downloaded(t); });
  }));
  // None was taken as whole: each was downloaded again, not answered at once.
  for (const std::string& track : tracks) {
    std::vector<std::string> steps;
    for (const std::string& name : About(track))
      if (name != "updateLibraryItem") steps.push_back(name);
    EXPECT_EQ(steps, (std::vector<std::string>{"fileAddedToDownload", "fileDownloadStarted",
                                               "fileDownloaded"}))
        << track;
  }
  EXPECT_EQ(OfflineFiles(), files);
  EXPECT_EQ(pellar::testing::ReadFile(copy), image_);
  EXPECT_EQ(Gets(), 2u);
  for (const std::string& track : tracks) {
    EXPECT_EQ(Marks().at(track), "true") << track;
    EXPECT_EQ(PlaysFrom(track), copy.string()) << track;
  }
}

TEST_F(ManagerTest, ADownloadedTrackPlaysFromItsOfflineCopyWithoutTheNetwork) {
  const std::string file = PutFile(std::string(70000, 'z'));
  const std::string track = Add(file);
  manager_->Download({track}, tasks::Kind::kTrack);
  ASSERT_TRUE(Eventually([&] { return Downloaded(track); }));
  const size_t requests = FileRequests() + storage_->json_server().requests().size();
  std::atomic<int> asked = 0;
  auto source = player::NewSource("nimb://track/" + file + "_" + track, offline_.get(),
                                  [&](const std::string&) -> Result<std::string> {
                                    ++asked;
                                    return Fail("no network");
                                  });
  EXPECT_EQ(source->String(), (dir_ / "offline" / "Artist/Album/3-Intro.flac").string());
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(FileRequests() + storage_->json_server().requests().size(), requests);
}

}  // namespace
}  // namespace pellar::download
