#include "upload/task.h"
#include "testing/eventually.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "lib/openssl/sha1.h"
#include "splitter/splitter.h"

namespace pellar::upload {
namespace {

namespace fs = std::filesystem;
using fakes::HttpFault;
using nlohmann::json;

class TaskTest : public UploadTest {
 protected:
  void SetUp() override {
    // The base SetUp must run first: the services point at the client, library and pusher it
    // creates.
    UploadTest::SetUp();
    // A 1 ms chunk retry wait lets the retry tests run many failed chunks quickly.
    services_ = {.storage = client_.get(),
                 .library = library_.get(),
                 .pusher = &pusher_,
                 .http = &http_,
                 .chunk_retry_wait = std::chrono::milliseconds(1)};
  }

  // Queues the file and runs one task over it; the task's failure, if any.
  std::optional<Error> Run(const fs::path& path, int64_t chunk_size = 16 << 10,
                           bool cue_is_priority = true) {
    library::UploadItem row;
    row.set_file_path(path.string());
    // The row starts as uploading, the state a task's row is in while it runs.
    row.set_status(library::UploadItemStatusUploading);
    // AddUploadItem gives the row its id, which the prepared file carries below.
    EXPECT_TRUE(library_->AddUploadItem(row));
    auto file = File::Prepare(path, chunk_size);
    EXPECT_TRUE(file) << file.error().message();
    // When preparation fails no task is built, and the preparation error is returned in its place.
    if (!file) return file.error();
    file->upload_item_id = row.id();
    file->cue_is_priority = cue_is_priority;
    Task task(Context::Background(), std::move(*file), services_);
    task.Start();
    task.Do();
    task.End();
    return task.Failure();
  }

  // Answers the next "sync" with this root instead of the stand-in's own answer.
  void AnswerSync(json root) {
    storage_->json_server().Inject(
        {.kind = HttpFault::Kind::kStatus,
         .status = 200,
         .headers = {{"Content-Type", "application/json"}},
         .body =
             json{{"answer", {{"cmd", "sync"}, {"deviceID", 0}, {"lastSync", 1}, {"/root", root}}}}
                 .dump(),
         .times = 1,
         .matches = fakes::FakeStorage::CommandIs("sync")});
  }

  // Filled in SetUp; a test may change a field, as the cancellation test does with the retry wait,
  // before it builds a Task.
  TaskServices services_;
};

TEST_F(TaskTest, AFileGoesOutInExactChunksAndEntersTheLibrary) {
  const fs::path path = Tagged(
      dir_ / "Blue Train" / "Été 01.flac",
      {.title = "Moment's Notice", .artist = "John Coltrane", .album = "Blue Train", .track = 2});
  const std::string bytes = testing::ReadFile(path);
  const int64_t size = static_cast<int64_t>(bytes.size());
  const int64_t chunk = 8 << 10;
  ASSERT_GT(size, 2 * chunk);

  ASSERT_FALSE(Run(path, chunk));

  const auto uploads = FileRequests("/upload");
  // The chunk count is the size divided by the chunk, rounded up: 20000 bytes in 8192-byte chunks
  // gives (20000 + 8191) / 8192 = 3 requests.
  ASSERT_EQ(static_cast<int64_t>(uploads.size()), (size + chunk - 1) / chunk);
  for (size_t i = 0; i < uploads.size(); ++i) {
    const int64_t first = static_cast<int64_t>(i) * chunk;
    // Only the final chunk is cut short: in the example above the third runs from 16384 to
    // min(24576, 20000) - 1 = 19999.
    const int64_t last = std::min(first + chunk, size) - 1;
    EXPECT_EQ(
        uploads[i].Header("Content-Range"),
        "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
    EXPECT_EQ(uploads[i].body, bytes.substr(first, last - first + 1));
    // All chunks of one file share the session id of the first.
    EXPECT_EQ(uploads[i].Header("Session-Id"), uploads[0].Header("Session-Id"));
    EXPECT_EQ(uploads[i].Header("Content-Type"), "application/octet-stream");
    // The file name is percent-encoded in the header, as EscapePathSegment below shows.
    EXPECT_EQ(uploads[i].Header("Content-Disposition"),
              "attachment; filename=\"%C3%89t%C3%A9%2001.flac\";");
  }
  EXPECT_EQ(uploads[0].Header("Session-Id").size(), 36u);
  // 36 characters with a '4' at index 14 is the layout of a version-4 UUID.
  EXPECT_EQ(uploads[0].Header("Session-Id")[14], '4');

  // The stand-in holds the whole file under the id that the track now carries.
  const auto stored = storage_->Files();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].content, bytes);
  // The stored path is the file's folder and name, unescaped.
  EXPECT_EQ(stored[0].path, "Blue Train/Été 01.flac");
  const auto tracks = Tracks();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].name(), "Moment's Notice");
  EXPECT_EQ(tracks[0].tracknumber(), 2u);
  EXPECT_EQ(tracks[0].fileitemid(), stored[0].id);
  EXPECT_EQ(tracks[0].fileitemsize(), static_cast<uint64_t>(size));
  EXPECT_EQ(tracks[0].fileitemext(), "flac");
  EXPECT_EQ(
      tracks[0].fileitemsha1(), "" + [&] {
        std::string hex = openssl::Hex(openssl::Sha1::Of(bytes));
        for (char& c : hex) c = static_cast<char>(std::toupper(c));
        return hex;
      }());
  EXPECT_EQ(All<api::Album>().at(0).name(), "Blue Train");
  EXPECT_EQ(All<api::Artist>().at(0).name(), "John Coltrane");

  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status(), library::UploadItemStatusDone);
  EXPECT_EQ(rows[0].error(), "");
  const auto pushes = pusher_.pushes();
  ASSERT_FALSE(pushes.empty());
  EXPECT_EQ(pushes.back().cmd, "upload.updateItem");
  EXPECT_EQ(pushes.back().data["Document"]["status"], library::UploadItemStatusDone);

  // The same file again is only checked: nothing more is sent.
  ASSERT_FALSE(Run(path, chunk));
  EXPECT_EQ(FileRequests("/upload").size(), uploads.size());
  EXPECT_EQ(FileRequests("/check").size(), 1u);
  EXPECT_EQ(storage_->Files().size(), 1u);
  EXPECT_EQ(Tracks().size(), 1u);  // the same track, found again
}

// A file shorter than the kilobyte a check hash covers has no check hash: it fails with the
// end-of-file error, in its row, and nothing is sent.
TEST_F(TaskTest, AFileUnderOneKilobyteFailsWithTheEndOfFileError) {
  // 8-bit mono PCM at 8 kHz: the 44 bytes of the header and 156 samples of a square wave.
  std::string wav = "RIFF";
  // Appends v to the WAV as `bytes` little-endian bytes.
  const auto le = [&wav](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  // The RIFF size counts everything after its first 8 bytes: 200 - 8 = 192.
  le(200 - 8, 4);
  wav += "WAVEfmt ";
  // The fmt chunk: 16 bytes long, PCM (1), one channel, 8000 Hz, 8000 bytes a second, 1-byte
  // blocks, 8 bits a sample.
  le(16, 4), le(1, 2), le(1, 2), le(8000, 4), le(8000, 4), le(1, 2), le(8, 2);
  wav += "data";
  le(156, 4);
  // i / 8 % 2 flips every 8 samples, so the wave alternates between 0x40 and 0xc0 in runs of 8.
  for (int i = 0; i < 156; ++i) wav += static_cast<char>(i / 8 % 2 ? 0xc0 : 0x40);
  // 44 header bytes + 156 samples = 200, well under a kilobyte.
  ASSERT_EQ(wav.size(), 200u);
  const fs::path path = dir_ / "Short" / "blip.wav";
  fs::create_directories(path.parent_path());
  testing::WriteFile(path, wav);

  const auto failure = Run(path);
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->message().find("unexpected EOF"), std::string::npos) << failure->message();
  EXPECT_TRUE(FileRequests("/upload").empty());
  EXPECT_TRUE(storage_->Files().empty());
  EXPECT_TRUE(Tracks().empty());
  EXPECT_EQ(Rows().back().status(), library::UploadItemStatusFailed);
  EXPECT_NE(Rows().back().error().find("unexpected EOF"), std::string::npos)
      << Rows().back().error();
}

TEST_F(TaskTest, AFileWhoseAudioTheServiceHoldsSendsOnlyItsTagPart) {
  // Both files are tagged copies of the same tone, so their audio bytes are equal and only their
  // tags differ.
  const fs::path first = Tagged(dir_ / "A" / "one.flac", {.title = "First", .artist = "X"});
  const fs::path second =
      Tagged(dir_ / "B" / "two.flac", {.title = "Second", .artist = "Y", .album = "Other"});
  auto split = splitter::NewSplitter(first);
  ASSERT_TRUE(split) << split.error().message();
  const auto digests = split->FileInfo();
  ASSERT_FALSE(digests.data_ranges.empty());
  (void)split->Close();
  storage_->Put("A/one.flac", testing::ReadFile(first),
                {.data_sha1 = openssl::Hex(digests.data_sha1),
                 .data_offset = digests.data_ranges.front().start});

  ASSERT_FALSE(Run(second));

  const auto uploads = FileRequests("/upload");
  ASSERT_EQ(uploads.size(), 1u);
  // The tag part made by the splitter is exactly the one body that is sent.
  auto blob = splitter::NewSplitter(second)->PrepareMeta();
  ASSERT_TRUE(blob);
  EXPECT_EQ(uploads[0].body, *blob);
  EXPECT_EQ(uploads[0].Header("Content-Range"),
            "bytes 0-" + std::to_string(blob->size() - 1) + "/" + std::to_string(blob->size()));
  bool stored_blob = false;
  for (const auto& f : storage_->Files()) stored_blob |= f.tag_blob == *blob;
  EXPECT_TRUE(stored_blob);
  ASSERT_EQ(Tracks().size(), 1u);
  EXPECT_EQ(Tracks()[0].name(), "Second");
}

TEST_F(TaskTest, ChunkFailuresAreRetriedFiveTimesInARow) {
  struct Case {
    int first_chunk_failures;
    int second_chunk_failures;  // when set, the file goes in chunks of 8 KiB
    bool fails;
  };
  // Four failures of the first chunk leave a fifth try that succeeds; five fail the file; 3 + 3
  // shows that the count starts again for each chunk.
  for (const Case c : {Case{4, 0, false}, Case{5, 0, true}, Case{3, 3, false}}) {
    const std::string name =
        std::to_string(c.first_chunk_failures) + "-" + std::to_string(c.second_chunk_failures);
    SCOPED_TRACE(name);
    // A file of its own for each case, so the stand-in does not know it yet.
    const fs::path path = Tagged(dir_ / "A" / (name + ".flac"), {.title = name});
    // Only the 3 + 3 case needs a second chunk, so it alone uses 8 KiB chunks.
    const int64_t chunk = c.second_chunk_failures ? 8 << 10 : 1 << 20;
    const int64_t size = static_cast<int64_t>(fs::file_size(path));
    ASSERT_GT(size, 2 * (8 << 10));
    // Faults from the last case are cleared, so each case starts with only its own.
    storage_->file_server().ClearFaults();
    const auto chunk_from = [](int64_t first) {
      return [first](const fakes::HttpRequest& r) {
        return r.Path() == "/upload" &&
               r.Header("Content-Range").starts_with("bytes " + std::to_string(first) + "-");
      };
    };
    storage_->file_server().Inject({.status = 500,
                                    .body = "disk full",
                                    .times = c.first_chunk_failures,
                                    .matches = chunk_from(0)});
    if (c.second_chunk_failures)
      storage_->file_server().Inject({.status = 500,
                                      .body = "disk full",
                                      .times = c.second_chunk_failures,
                                      .matches = chunk_from(chunk)});
    const size_t before = FileRequests("/upload").size();
    const auto failure = Run(path, chunk);
    const int64_t chunks = (size + chunk - 1) / chunk;
    // A failing case makes exactly 5 requests; a passing one makes one per chunk plus each
    // failure, e.g. 3 chunks + 3 + 3 = 9.
    EXPECT_EQ(FileRequests("/upload").size() - before,
              c.fails
                  ? 5u
                  : static_cast<size_t>(chunks + c.first_chunk_failures + c.second_chunk_failures));
    if (c.fails) {
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->message(), "could not upload file: file cloud response: disk full");
      EXPECT_EQ(Rows().back().status(), library::UploadItemStatusFailed);
      EXPECT_EQ(Rows().back().error(), failure->message());
      // A failed run counts as one retry of the row, however many chunk tries it made.
      EXPECT_EQ(Rows().back().retries(), 1);
    } else {
      EXPECT_FALSE(failure) << failure->message();
      EXPECT_EQ(Rows().back().status(), library::UploadItemStatusDone);
      const std::string bytes = testing::ReadFile(path);
      EXPECT_TRUE(std::ranges::any_of(storage_->Files(),
                                      [&](const auto& f) { return f.content == bytes; }));
    }
  }
}

TEST_F(TaskTest, AnswersTheTaskCannotActOn) {
  const fs::path path = Tagged(dir_ / "A" / "song.flac", {.title = "Song"});
  // One file entry for the answers below, under id f9 and with an upload URL on the file server.
  const json file = {{"onlyCheck", 0},
                     {"seek", 0},
                     {"name", "song.flac"},
                     {"id", "f9"},
                     {"url", storage_->file_server().host() + "/upload?id=f9"}};
  struct Case {
    const char* name;
    json root;
    std::string error;  // "" for success
  };
  const std::vector<Case> cases = {
      {"two files",
       {{"upload", {file, file}}},
       "unexpected file count in the upload response: expect 1, got 2"},
      {"none", json::object(), "unexpected file count in the upload response: expect 1, got 0"},
      {"delete", {{"delete", {file}}}, "could not define file action"},
      {"download", {{"download", {file}}}, ""},
  };
  // Each case queues a new row for the same file and gets one shaped sync answer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerSync(c.root);
    const auto failure = Run(path);
    if (c.error.empty()) {
      EXPECT_FALSE(failure) << failure->message();
    } else {
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->message().substr(0, c.error.size()), c.error);
    }
  }
  // No answer, not even a successful one, led to any chunk being sent.
  EXPECT_TRUE(FileRequests("/upload").empty());
  // Only the download answer wrote the file's records, under the answer's id.
  ASSERT_EQ(Tracks().size(), 1u);
  // The download answer alone wrote records, and the track takes its file id from that answer.
  EXPECT_EQ(Tracks()[0].fileitemid(), "f9");
}

TEST_F(TaskTest, ARowDeletedMeanwhileLeavesTheLibraryAlone) {
  const fs::path path = Tagged(dir_ / "A" / "song.flac", {.title = "Song"});
  auto file = File::Prepare(path, 0);
  ASSERT_TRUE(file);
  file->upload_item_id = 12345;  // no such row
  // Start is never called, and no row has id 12345.
  Task task(Context::Background(), std::move(*file), services_);
  task.Do();
  task.End();
  EXPECT_FALSE(task.Failure());
  EXPECT_EQ(storage_->Files().size(), 1u);
  EXPECT_TRUE(Tracks().empty());
  EXPECT_TRUE(pusher_.pushes().empty());
}

TEST_F(TaskTest, ACancelledRunStopsBeforeItsNextChunk) {
  const fs::path path = Tagged(dir_ / "A" / "song.flac", {.title = "Song"});
  // Every chunk fails, and the 10-minute retry wait below would hold Do far longer than the test
  // runs.
  storage_->file_server().Inject({.status = 500, .matches = [](const fakes::HttpRequest& r) {
                                    return r.Path() == "/upload";
                                  }});
  services_.chunk_retry_wait = std::chrono::minutes(10);
  library::UploadItem row;
  ASSERT_TRUE(library_->AddUploadItem(row));
  auto file = File::Prepare(path, 0);
  ASSERT_TRUE(file);
  file->upload_item_id = row.id();
  const Context ctx = Context::WithCancel(Context::Background());
  Task task(ctx, std::move(*file), services_);
  // The cancel comes from another thread once the first chunk request has arrived, while Do waits
  // to retry.
  std::thread cancel([&] {
    pellar::testing::Eventually([&] { return !FileRequests("/upload").empty(); },
                                std::chrono::seconds(30));
    ctx.Cancel();
  });
  task.Do();  // waits out no retry: the cancellation ends the wait
  cancel.join();
  task.End();
  ASSERT_TRUE(task.Failure());
  EXPECT_EQ(task.Failure()->message(), "could not upload file: context canceled");
  // Exactly one request was made: the cancel ended the retry wait before another chunk went out.
  EXPECT_EQ(FileRequests("/upload").size(), 1u);
  EXPECT_EQ(Rows().at(0).status(), library::UploadItemStatusFailed);
}

TEST(EscapePathSegmentTest, KeepsOnlyTheSafeCharacters) {
  // Non-ASCII letters are encoded as their UTF-8 bytes, and the space becomes %20.
  EXPECT_EQ(EscapePathSegment("Été 01.flac"), "%C3%89t%C3%A9%2001.flac");
  EXPECT_EQ(EscapePathSegment("a/b;c,d?e\"f"), "a%2Fb%3Bc%2Cd%3Fe%22f");
  // These characters are kept as they are.
  EXPECT_EQ(EscapePathSegment("-._~$&+=:@Az9"), "-._~$&+=:@Az9");
}

}  // namespace
}  // namespace pellar::upload
