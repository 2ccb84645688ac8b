#include "upload/manager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <thread>

#include "account/info.h"
#include "fixture.h"
#include "testing/bytes_read.h"
#include "testing/eventually.h"
#include "upload/commands.h"

namespace pellar::upload {
namespace {

namespace fs = std::filesystem;
using library::UploadItemStatusDone;
using library::UploadItemStatusFailed;
using library::UploadItemStatusQueued;
using library::UploadItemStatusUploading;
using pellar::testing::Eventually;

// Uploads under the sanitizers on a loaded machine take a while.
constexpr std::chrono::milliseconds kUploadWait = std::chrono::seconds(60);

class ManagerTest : public UploadTest {
 protected:
  void SetUp() override {
    UploadTest::SetUp();
    manager_ =
        std::make_unique<Manager>(ManagerOptions{.storage = client_.get(),
                                                 .library = library_.get(),
                                                 .pusher = &pusher_,
                                                 .chunk_size = 16 << 10,
                                                 .chunk_retry_wait = std::chrono::minutes(10),
                                                 .cancel_pause = std::chrono::milliseconds(0),
                                                 .http = &http_,
                                                 .bus = &bus_});
    commands_ = Commands(*manager_);
  }
  void TearDown() override {
    manager_.reset();
    UploadTest::TearDown();
  }

  Result<rpc::Data> Command(const std::string& name, nlohmann::json params = nullptr) {
    for (auto& c : commands_)
      if (c->Name() == name) return c->Execute(rpc::Cmd{.cmd = "upload." + name, .params = params});
    return Fail("no command " + name);
  }

  bool AllRows(library::UploadItemStatus status) {
    auto rows = Rows();
    return !rows.empty() &&
           std::ranges::all_of(rows, [status](const auto& r) { return r.status() == status; });
  }
  void FailChunks() {
    storage_->file_server().Inject({.status = 500, .matches = [](const fakes::HttpRequest& r) {
                                      return r.Path() == "/upload";
                                    }});
  }

  bus::Bus bus_;
  std::unique_ptr<Manager> manager_;
  rpc::CommandTable commands_;
};

TEST_F(ManagerTest, PickedFilesAreQueuedByTheirTagsAndUploaded) {
  const fs::path music = dir_ / "Music";
  Tagged(music / "Album" / "01.flac", {.title = "One", .artist = "Band", .album = "Album"});
  Tagged(music / "Album" / "02.flac", {.title = "Two", .artist = "Band", .album = "Album"});
  Tagged(music / "Other" / "03.flac", {.title = "Three", .artist = "Solo", .album = "Other"});
  // Not queued: an upper-case extension, hidden files and folders, links and other files.
  Tagged(music / "B.FLAC", {.title = "Upper"});
  Tagged(music / ".hidden.flac", {.title = "Hidden"});
  Tagged(music / ".private" / "x.flac", {.title = "Private"});
  fs::create_symlink(music / "Album" / "01.flac", music / "link.flac");
  testing::WriteFile(music / "notes.txt", "not audio");

  ASSERT_TRUE(Command("uploadFiles", {{"files", {music.string(), (dir_ / "missing").string()}}}));
  auto rows = Rows();
  std::vector<std::string> paths;
  for (const auto& r : rows) paths.push_back(r.file_path());
  ASSERT_EQ(rows.size(), 3u) << ::testing::PrintToString(paths);
  EXPECT_EQ(rows[0].file_path(), (music / "Album" / "01.flac").string());
  EXPECT_EQ(rows[2].file_path(), (music / "Other" / "03.flac").string());
  for (const auto& row : rows) {
    EXPECT_EQ(row.root_dir(), music.string());
    EXPECT_EQ(row.priority(), library::UploadItemPriorityUser);
    EXPECT_FALSE(row.is_album());
    EXPECT_GT(row.timestamp(), 0);
  }
  EXPECT_EQ(rows[0].artist(), "Band");
  EXPECT_EQ(rows[0].album(), "Album");
  EXPECT_EQ(rows[0].track(), "One");

  ASSERT_TRUE(Command("start"));
  ASSERT_TRUE(Eventually([&] { return AllRows(UploadItemStatusDone); }, kUploadWait));
  manager_->WaitIdle();
  EXPECT_EQ(storage_->Files().size(), 3u);
  std::set<std::string> names;
  for (const auto& t : Tracks()) names.insert(t.name());
  EXPECT_EQ(names, (std::set<std::string>{"One", "Two", "Three"}));
  EXPECT_EQ(All<api::Album>().size(), 2u);

  // Every row was pushed as queued, as uploading and as done.
  int done = 0;
  for (const auto& p : pusher_.pushes()) done += p.data["Document"]["status"] == 3;
  EXPECT_EQ(done, 3);
}

// A file not taken for its name is skipped: no row, no push. It is told of once, in the log,
// when it may be audio: an audio type the upload does not take, a taken one in upper case, or a
// file the user picked by itself. Pictures, sheets and notes in a folder go unsaid.
TEST_F(ManagerTest, FilesNotTakenForTheirNameAreToldOfOnce) {
  const fs::path music = dir_ / "Music";
  Tagged(music / "01.flac", {.title = "One"});
  testing::WriteFile(music / "02.mp2", std::string(4096, '\xFF'));
  testing::WriteFile(music / "03.mid", "MThd");
  Tagged(music / "04.FLAC", {.title = "Upper"});
  testing::WriteFile(music / "cover.jpg", "\xFF\xD8\xFF");
  testing::WriteFile(music / "album.cue", "FILE \"01.flac\" WAVE\n");
  testing::WriteFile(music / "notes.txt", "not audio");
  testing::WriteFile(dir_ / "picked.dat", "picked by itself");

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(
      Command("uploadFiles", {{"files", {music.string(), (dir_ / "picked.dat").string()}}}));
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].file_path(), (music / "01.flac").string());

  for (const auto& p : pusher_.pushes())
    EXPECT_EQ(p.data["Document"]["filePath"], (music / "01.flac").string()) << p.data;
  const std::map<fs::path, std::string> told = {
      {music / "02.mp2", "the extension \"mp2\" is not one the upload takes"},
      {music / "03.mid", "the extension \"mid\" is not one the upload takes"},
      {music / "04.FLAC", "the extension \"FLAC\" is not one the upload takes"},
      {dir_ / "picked.dat", "the extension \"dat\" is not one the upload takes"},
  };
  for (const auto& [path, why] : told) {
    SCOPED_TRACE(path.string());
    const std::string line = path.string() + " is not taken: file type is not supported, " + why;
    const size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "told once\n" << log;
  }
  for (const char* quiet : {"cover.jpg", "album.cue", "notes.txt"})
    EXPECT_EQ(log.find(quiet), std::string::npos) << log;
}

TEST_F(ManagerTest, StopSignOutAndStartMidUpload) {
  const fs::path song = Tagged(dir_ / "A" / "song.flac", {.title = "Song"});
  FailChunks();  // the upload waits in its chunk retry
  manager_->AddFiles({song.string()});
  manager_->Start();
  ASSERT_TRUE(Eventually([&] { return !FileRequests("/upload").empty(); }, kUploadWait));

  // A second start while the row uploads neither resets nor hands it out again.
  manager_->Start();
  EXPECT_EQ(Rows().at(0).status(), UploadItemStatusUploading);
  EXPECT_EQ(SyncCommands(), 1);

  // Signing out stops the upload; the row records the cancellation.
  bus_.Publish(bus::BusLoggedOut, account::Info{});
  ASSERT_TRUE(Eventually([&] { return AllRows(UploadItemStatusFailed); }, kUploadWait));
  manager_->WaitIdle();
  EXPECT_EQ(Rows().at(0).error(), "could not upload file: context canceled");
  EXPECT_EQ(Rows().at(0).retries(), 1);

  // Starting again gives the row a fresh try; it ends done and without the old error.
  storage_->file_server().ClearFaults();
  manager_->Start();
  ASSERT_TRUE(Eventually([&] { return AllRows(UploadItemStatusDone); }, kUploadWait));
  manager_->WaitIdle();
  EXPECT_EQ(Rows().at(0).error(), "");
  EXPECT_EQ(Tracks().size(), 1u);
  EXPECT_EQ(SyncCommands(), 2);
}

// More files than are prepared ahead: a stop while two uploads hang and the others wait
// prepared puts every one back, and the next start brings each in once.
TEST_F(ManagerTest, AStopWithTasksPreparedAheadPutsThemBackAndTheNextStartEndsThem) {
  const size_t files = PreparedAhead() + 4;
  std::vector<std::string> paths;
  for (size_t i = 0; i < files; ++i) {
    const std::string n = std::to_string(i);
    paths.push_back(Tagged(dir_ / "Many" / (n + ".flac"), {.title = "Song " + n}).string());
  }
  FailChunks();  // the first uploads wait in their chunk retry
  manager_->AddFiles(paths);
  manager_->Start();
  ASSERT_TRUE(Eventually([&] { return FileRequests("/upload").size() >= 2; }, kUploadWait));
  ASSERT_TRUE(Eventually(
      [&] {
        return std::ranges::count(Rows(), UploadItemStatusUploading,
                                  &library::UploadItem::status) >= 2;
      },
      kUploadWait));

  manager_->Stop();
  storage_->file_server().ClearFaults();
  manager_->Start();
  ASSERT_TRUE(Eventually([&] { return AllRows(UploadItemStatusDone); }, kUploadWait));
  manager_->WaitIdle();
  EXPECT_EQ(Rows().size(), files);
  EXPECT_EQ(Tracks().size(), files);
  EXPECT_EQ(storage_->Files().size(), files);
}

TEST_F(ManagerTest, NothingIsHandedOutWithoutAnAccount) {
  client_->UnsetAccountData();
  const fs::path song = Tagged(dir_ / "A" / "song.flac", {.title = "Song"});
  manager_->AddFiles({song.string()});
  manager_->Start();
  manager_->WaitIdle();
  EXPECT_EQ(Rows().at(0).status(), UploadItemStatusQueued);
  EXPECT_EQ(SyncCommands(), 0);

  // Signing in brings the account and starts the uploads.
  bus_.Publish(bus::BusNetworkStatus, std::string("up"));  // not a boolean: ignored
  account::Info info;
  info.cloud_token = storage_->token();
  info.servers = {storage_->host()};
  bus_.Publish(bus::BusLoggedIn, info);
  ASSERT_TRUE(Eventually([&] { return AllRows(UploadItemStatusDone); }, kUploadWait));
  manager_->WaitIdle();
  EXPECT_EQ(Tracks().size(), 1u);
}

TEST_F(ManagerTest, AFileGoneAfterQueuingFailsFiveTimesUntilTheNextStart) {
  const fs::path song = Tagged(dir_ / "A" / "song.flac", {.title = "Song"});
  manager_->AddFiles({song.string()});
  fs::remove(song);
  manager_->Start();
  ASSERT_TRUE(Eventually([&] { return Rows().at(0).retries() == 5; }, kUploadWait));
  manager_->WaitIdle();
  auto row = Rows().at(0);
  EXPECT_EQ(row.status(), UploadItemStatusFailed);
  EXPECT_NE(row.error().find("No such file"), std::string::npos) << row.error();

  // Rows with an error go with clearQueue {erroneousOnly}; others stay.
  const fs::path other = Tagged(dir_ / "B" / "other.flac", {.title = "Other"});
  client_->UnsetAccountData();  // keep it queued
  manager_->AddFiles({other.string()});
  manager_->WaitIdle();
  ASSERT_TRUE(Command("clearQueue", {{"erroneousOnly", true}}));
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].file_path(), other.string());
  ASSERT_TRUE(Command("deleteItem", {{"id", std::to_string(Rows()[0].id())}}));
  EXPECT_TRUE(Rows().empty());
}

// A run that ended with rows uploading (killed) leaves them queued for the next program's
// manager, before any start; failed rows keep their failure until a start.
TEST_F(ManagerTest, RowsLeftUploadingAreQueuedAgainAtTheNextStart) {
  manager_.reset();
  struct Case {
    library::UploadItemStatus left;
    library::UploadItemStatus found;
  } cases[] = {{UploadItemStatusUploading, UploadItemStatusQueued},
               {UploadItemStatusFailed, UploadItemStatusFailed},
               {UploadItemStatusDone, UploadItemStatusDone},
               {UploadItemStatusQueued, UploadItemStatusQueued}};
  for (const Case& c : cases) {
    library::UploadItem row;
    row.set_file_path((dir_ / ("left" + std::to_string(c.left) + ".flac")).string());
    ASSERT_TRUE(library_->AddUploadItem(row));
    row.set_status(c.left);
    row.set_retries(2);
    ASSERT_TRUE(library_->Driver().Save(row));
  }
  manager_ = std::make_unique<Manager>(ManagerOptions{.storage = client_.get(),
                                                      .library = library_.get(),
                                                      .pusher = &pusher_,
                                                      .http = &http_,
                                                      .bus = &bus_});
  auto rows = Rows();
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].status(), cases[i].found) << i;
    EXPECT_EQ(rows[i].retries(), 2) << i;
  }
}

TEST_F(ManagerTest, AFileThatShrinksWhileItUploadsFailsAndFreesItsWorker) {
  // One worker, retrying at once: the next file waits for the worker the first one holds.
  manager_ =
      std::make_unique<Manager>(ManagerOptions{.storage = client_.get(),
                                               .library = library_.get(),
                                               .pusher = &pusher_,
                                               .workers = 1,
                                               .chunk_size = 8 << 10,
                                               .chunk_retry_wait = std::chrono::milliseconds(1),
                                               .cancel_pause = std::chrono::milliseconds(0),
                                               .http = &http_,
                                               .bus = &bus_});
  const fs::path shrinking = Tagged(dir_ / "A" / "shrinking.flac", {.title = "Shrinking"});
  const fs::path next = Tagged(dir_ / "B" / "next.flac", {.title = "Next"});
  ASSERT_GT(fs::file_size(shrinking), 3u * (8 << 10));
  // Another program cuts the file once its first chunk has arrived (a fault that hits no
  // request, only watches them).
  storage_->file_server().Inject({.matches = [&](const fakes::HttpRequest& r) {
    const bool first_chunk =
        r.Path() == "/upload" && r.Header("Content-Range").starts_with("bytes 0-");
    if (first_chunk && r.Header("Content-Disposition").find("shrinking") != std::string::npos)
      fs::resize_file(shrinking, 10000);
    return false;
  }});
  manager_->AddFiles({shrinking.string(), next.string()});
  manager_->Start();
  // The worker goes on to the next file; the shrunk one is tried again later, as it is now.
  ASSERT_TRUE(Eventually([&] { return AllRows(UploadItemStatusDone); }, kUploadWait));
  manager_->WaitIdle();
  bool failed_clearly = false;
  for (const auto& push : pusher_.pushes()) {
    const auto& row = push.data["Document"];
    failed_clearly |= row["status"] == UploadItemStatusFailed &&
                      row["filePath"] == shrinking.string() &&
                      row["error"] == "could not upload file: read " + shrinking.string() +
                                          ": file is shorter than when queued";
  }
  EXPECT_TRUE(failed_clearly) << "no failure told of the shrunk file";
  std::set<std::string> names;
  for (const auto& t : Tracks()) names.insert(t.name());
  EXPECT_TRUE(names.contains("Next"));
}

// A queued file replaced by a FIFO (no writer) or a device fails its row at once with a clear
// error; the queue goes on with the next file.
TEST_F(ManagerTest, AQueuedFileReplacedByAFifoOrADeviceFailsAndTheQueueGoesOn) {
  const fs::path fifo = Tagged(dir_ / "A" / "01.flac", {.title = "One"});
  const fs::path device = Tagged(dir_ / "A" / "02.flac", {.title = "Two"});
  Tagged(dir_ / "A" / "03.flac", {.title = "Three"});
  manager_->AddFiles({(dir_ / "A").string()});
  ASSERT_EQ(Rows().size(), 3u);
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::remove(device);
  fs::create_symlink("/dev/zero", device);

  manager_->Start();
  ASSERT_TRUE(Eventually(
      [&] {
        auto rows = Rows();
        return rows.at(0).retries() == 5 && rows.at(1).retries() == 5 &&
               rows.at(2).status() == UploadItemStatusDone;
      },
      kUploadWait));
  manager_->WaitIdle();
  for (const fs::path& odd : {fifo, device}) {
    const auto row = Rows().at(odd == fifo ? 0 : 1);
    EXPECT_EQ(row.status(), UploadItemStatusFailed);
    EXPECT_EQ(row.error(), "could not open file " + odd.string() + ": not a regular file");
  }
  EXPECT_EQ(storage_->Files().size(), 1u);
  EXPECT_EQ(Tracks().size(), 1u);

  // Picked or watched as they are now, they are not queued at all.
  manager_->AddFiles({fifo.string(), device.string()});
  manager_->WaitIdle();
  EXPECT_EQ(Rows().size(), 3u);
}

// Files of 2 GB, all but their start a hole on disk, are queued reading only a few MiB of
// each: the command answers at once.
TEST_F(ManagerTest, HugeSparseFilesAreQueuedReadingOnlyTheirHeaders) {
  client_->UnsetAccountData();  // nothing is handed out
  const fs::path music = dir_ / "Huge";
  fs::create_directories(music);
  testing::WriteFile(music / "zeros.mp3", "");
  testing::WriteFile(music / "zeros.flac", "");
  Tagged(music / "tone.flac", {.title = "Long"});
  ASSERT_TRUE(testing::MakeTone(music / "tone.mp3", "-c:a libmp3lame -id3v2_version 0", 2.0));
  for (const char* name : {"zeros.mp3", "zeros.flac", "tone.flac", "tone.mp3"})
    fs::resize_file(music / name, int64_t{2} << 30);

  const int64_t before = pellar::testing::BytesRead();
  ASSERT_GE(before, 0);
  ASSERT_TRUE(Command("uploadFiles", {{"files", {music.string()}}}));
  EXPECT_LT(pellar::testing::BytesRead() - before, int64_t{64} << 20);
  ASSERT_EQ(Rows().size(), 4u);
  EXPECT_EQ(Rows().at(0).track(), "Long");  // tone.flac, by its tags
  EXPECT_EQ(Rows().at(0).file_size(), int64_t{2} << 30);
}

TEST_F(ManagerTest, CommandsAndTheirParameters) {
  std::vector<std::string> ids;
  for (const auto& c : commands_) ids.push_back(c->ID());
  EXPECT_EQ(ids, (std::vector<std::string>{"upload.start", "upload.clearQueue", "upload.stop",
                                           "upload.loadData", "upload.uploadFiles",
                                           "upload.deleteItem"}));
  client_->UnsetAccountData();
  const fs::path song = Tagged(dir_ / "A" / "song.flac", {.title = "Song"});
  ASSERT_TRUE(Command("uploadFiles", {{"Files", {song.string(), song.string()}}}));
  EXPECT_EQ(Rows().size(), 2u);         // given twice, queued twice
  ASSERT_TRUE(Command("uploadFiles"));  // no files: nothing queued
  EXPECT_EQ(Rows().size(), 2u);

  const size_t before = pusher_.pushes().size();
  ASSERT_TRUE(Command("loadData"));
  EXPECT_EQ(pusher_.pushes().size() - before, 2u);

  EXPECT_FALSE(Command("deleteItem", {{"id", "not a number"}}));
  EXPECT_FALSE(Command("clearQueue", {{"erroneousOnly", {1, 2}}}));
  EXPECT_EQ(Rows().size(), 2u);
  ASSERT_TRUE(Command("clearQueue"));
  EXPECT_TRUE(Rows().empty());
  ASSERT_TRUE(Command("stop"));
}

}  // namespace
}  // namespace pellar::upload
