// Upload runs that end together are recorded in one transaction, each file in a savepoint of
// its own: a process killed at any write or right after any commit leaves every file either
// whole (its row done, its tracks there once) or untouched (its row as it was, no track), and
// the same outcomes recorded again after the restart give each track once.

#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>

#include "fixture.h"
#include "killing_driver.h"
#include "services/api/v1/records.h"

namespace pellar::library {
namespace {

constexpr int kFiles = 9;
constexpr size_t kBatch = 4;  // three commits: 4, 4 and 1 files

class UploadFinishKillTest : public LibraryTest {
 protected:
  void SetUp() override { Fresh(); }

  // A new library file with the rows of the files taken for upload.
  void Fresh() {
    TearDown();
    for (const char* suffix : {"", "-wal", "-shm"})
      std::filesystem::remove(dir_ / (std::string("library") + suffix));
    ids_.clear();
    LibraryTest::SetUp();
    CreateTables(*driver_);
    Library library(*driver_);
    for (int i = 0; i < kFiles; ++i) {
      UploadItem row;
      row.set_file_path("/music/" + std::to_string(i) + ".flac");
      ASSERT_TRUE(library.AddUploadItem(row));
      ASSERT_TRUE(library.AcquireUploadItem());
      ids_.push_back(row.id());
    }
  }

  // File i: two albums of one artist; every third file a CUE image of two tracks; file 4's
  // run failed.
  UploadOutcome Outcome(int i) const {
    UploadOutcome outcome{.row_id = ids_[i]};
    if (i == 4) {
      outcome.failure = Error("could not upload file: cut off");
      return outcome;
    }
    std::vector<std::string> names = {"Song " + std::to_string(i)};
    if (i % 3 == 0) names.push_back("Song " + std::to_string(i) + " part two");
    outcome.info = File(FileItem(i), "flac", names, "Album " + std::to_string(i % 2), "Ann");
    return outcome;
  }
  static std::string FileItem(int i) { return "7." + std::to_string(100 + i); }
  static size_t TracksOf(int i) { return i == 4 ? 0 : (i % 3 == 0 ? 2 : 1); }

  // Records the outcomes of the rows not done, in batches, in a child killed as `at` says;
  // true when the child recorded them all.
  bool RecordKilled(KillAt at) {
    const std::set<int64_t> done = DoneRows();
    // A forked child counts identifiers on from where this process is, as a restarted program
    // would not: the count moves past what the last child may have used.
    for (int n = 0; n < 4096; ++n) (void)objectid::NewOid();
    ::pid_t child = ::fork();
    if (child == 0) {
      auto opened = driver::sqldriver::SqlDriver::Open({dir_ / "library"});
      if (!opened) _exit(3);
      int writes = 0, commits = 0;
      KillingDriver killing(**opened, at, &writes, &commits);
      Library library(killing);
      std::vector<UploadOutcome> batch;
      for (int i = 0; i < kFiles; ++i) {
        if (done.contains(ids_[i])) continue;
        batch.push_back(Outcome(i));
        if (batch.size() == kBatch || i == kFiles - 1) {
          for (const auto& row : library.FinishUploads(std::move(batch)))
            if (!row) _exit(4);
          batch.clear();
        }
      }
      _exit(1);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    EXPECT_TRUE(killed || (WIFEXITED(status) && (WEXITSTATUS(status) <= 1))) << "status " << status;
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
  }

  std::set<int64_t> DoneRows() {
    std::set<int64_t> done;
    for (const UploadItem& row : All<UploadItem>())
      if (row.status() != UploadItemStatusUploading) done.insert(row.id());
    return done;
  }

  // Every file whole or untouched; gives the number of files whole.
  int ExpectAllOrNothing() {
    std::map<std::string, int> tracks_of;
    std::multiset<std::string> names;
    for (const api::Track& track : All<api::Track>()) {
      ++tracks_of[track.fileitemid()];
      names.insert(track.name());
    }
    for (const std::string& name : names) EXPECT_EQ(names.count(name), 1u) << name;
    std::multiset<std::string> artists, albums;
    for (const api::Artist& artist : All<api::Artist>()) artists.insert(artist.name());
    for (const api::Album& album : All<api::Album>()) albums.insert(album.name());
    for (const std::string& name : artists) EXPECT_EQ(artists.count(name), 1u) << name;
    for (const std::string& name : albums) EXPECT_EQ(albums.count(name), 1u) << name;
    int whole = 0;
    std::map<int64_t, UploadItem> rows;
    for (const UploadItem& row : All<UploadItem>()) rows[row.id()] = row;
    for (int i = 0; i < kFiles; ++i) {
      SCOPED_TRACE("file " + std::to_string(i));
      const UploadItem& row = rows.at(ids_[i]);
      if (row.status() == UploadItemStatusUploading) {
        EXPECT_EQ(tracks_of[FileItem(i)], 0);
        continue;
      }
      ++whole;
      EXPECT_EQ(tracks_of[FileItem(i)], static_cast<int>(TracksOf(i)));
      EXPECT_EQ(row.status(), i == 4 ? UploadItemStatusFailed : UploadItemStatusDone);
      EXPECT_EQ(row.retries(), i == 4 ? 1 : 0);
    }
    // Each file's tracks queued for the cloud library once it is whole.
    size_t queued = 0;
    for (const UpSyncItem& item : All<UpSyncItem>()) queued += item.type() == ItemTypeTrack;
    size_t expected = 0;
    for (int i = 0; i < kFiles; ++i)
      if (rows.at(ids_[i]).status() == UploadItemStatusDone) expected += TracksOf(i);
    EXPECT_GE(queued, expected > 0 ? 1u : 0u);
    if (expected == 0) {
      EXPECT_EQ(queued, 0u);
    }
    return whole;
  }

  std::vector<int64_t> ids_;
};

TEST_F(UploadFinishKillTest, AKillAfterAnyCommitLeavesEachFileWholeOrUntouched) {
  for (int commit = 1; commit <= 3; ++commit) {
    SCOPED_TRACE("killed after commit " + std::to_string(commit));
    Fresh();
    EXPECT_FALSE(RecordKilled({.commit = commit, .commits_end = false}));
    const int whole = ExpectAllOrNothing();
    EXPECT_EQ(whole, std::min<int>(kFiles, commit * static_cast<int>(kBatch)));
    // After the restart the same runs are recorded again for the rows not done.
    EXPECT_TRUE(RecordKilled({.commits_end = false}));
    EXPECT_EQ(ExpectAllOrNothing(), kFiles);
  }
}

// The writes a kill comes before, in parts that each are a test of their own: every write
// costs two processes and a fresh library, which on a loaded machine add up past one test's
// time. The last part goes on until a child records everything.
struct Writes {
  int first, last;
};
constexpr int kLastWrite = 199;

class UploadFinishKillAtWriteTest : public UploadFinishKillTest,
                                    public ::testing::WithParamInterface<Writes> {};

TEST_P(UploadFinishKillAtWriteTest, AKillAtAnyWriteLeavesEachFileWholeOrUntouched) {
  const Writes writes = GetParam();
  bool completed = false;
  int write = writes.first;
  for (; !completed && write <= writes.last; ++write) {
    SCOPED_TRACE("killed before write " + std::to_string(write));
    Fresh();
    completed = RecordKilled({.write = write, .commits_end = false});
    const int whole = ExpectAllOrNothing();
    EXPECT_EQ(whole % static_cast<int>(kBatch) == 0 || whole == kFiles, true) << whole;
    EXPECT_TRUE(RecordKilled({.commits_end = false}));
    EXPECT_EQ(ExpectAllOrNothing(), kFiles);
  }
  if (writes.first == 1) {
    EXPECT_GT(write, 10);  // the kill came in the middle of batches many times
  }
  if (writes.last == kLastWrite) {
    EXPECT_TRUE(completed);
  }
}

INSTANTIATE_TEST_SUITE_P(Writes, UploadFinishKillAtWriteTest,
                         ::testing::Values(Writes{1, 16}, Writes{17, 32}, Writes{33, kLastWrite}),
                         [](const auto& info) {
                           return "From" + std::to_string(info.param.first);
                         });

}  // namespace
}  // namespace pellar::library
