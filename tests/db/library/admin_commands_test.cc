/*
 * Runs the library's admin commands (stats, clear and fileTree) against the test's library file
 * and checks what they answer or leave behind. Each command is found by name in the list that
 * Commands builds over a Library on the test driver. It is then executed with an empty params
 * object. The fixture creates the library tables before every test. Add writes records with a
 * chosen deletion flag, and FakeStorage answers fileTree with a set folder tree or an error.
 */
#include "db/library/commands/commands.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "services/api/v1/records.h"

namespace pellar::library {
namespace {

class AdminCommandsTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    CreateTables(*driver_);
  }

  // Writes one record of type R with a new id and isDeleted set to `deleted`; the ASSERT inside
  // this void helper ends only the helper, not the test.
  template <class R>
  void Add(bool deleted) {
    R record;
    *record.mutable_id() = NewId();
    record.mutable_isdeleted()->set_v(deleted);
    ASSERT_TRUE(driver_->Create(record));
  }

  // The library command of that name, over the test's library file.
  std::shared_ptr<rpc::CmdInterface> Command(
      const std::string& name, std::function<interfaces::StorageClient*()> storage = nullptr) {
    // Commands is built again on every lookup, each time over a new Library on the same driver; an
    // unknown name fails the test and gives null.
    for (const auto& command : Commands(Library(*driver_), std::move(storage))) {
      if (command->Name() == name) return command;
    }
    ADD_FAILURE() << "no command " << name;
    return nullptr;
  }

  nlohmann::json Run(rpc::CmdInterface& command) {
    auto answer =
        command.Execute(rpc::Cmd{.cmd = command.ID(), .params = nlohmann::json::object()});
    EXPECT_TRUE(answer) << answer.error().message();
    // A failed call and a call that answered no value both give JSON null, so the comparisons that
    // follow fail instead of dereferencing nothing.
    return answer && *answer ? **answer : nlohmann::json();
  }
};

TEST_F(AdminCommandsTest, StatsCountsWhatIsNotDeleted) {
  const auto command = Command("stats");  // keeps the command alive
  rpc::CmdInterface& stats = *command;
  EXPECT_EQ(stats.ID(), "library.stats");
  const nlohmann::json empty = {
      {"artists", 0}, {"albums", 0}, {"tracks", 0}, {"playlists", 0}, {"playlistsItems", 0}};
  // On empty tables every key is still present, with a count of zero.
  EXPECT_EQ(Run(stats), empty);
  Add<api::Artist>(false);
  Add<api::Artist>(true);
  Add<api::Track>(false);
  Add<api::Track>(false);
  Add<api::PlaylistItem>(false);
  // Of the two artists only the one not deleted is counted; the playlist item is counted under
  // "playlistsItems".
  EXPECT_EQ(
      Run(stats),
      (nlohmann::json{
          {"artists", 1}, {"albums", 0}, {"tracks", 2}, {"playlists", 0}, {"playlistsItems", 1}}));
}

TEST_F(AdminCommandsTest, ClearEmptiesTablesAndQueues) {
  Add<api::Album>(false);
  // QueueUpSync writes an UpSyncItem row, so clear is checked on the queue tables as well as on
  // the album table.
  ASSERT_TRUE(Library(*driver_, true).QueueUpSync(ItemTypeAlbum, UpSyncItemOpCreate, NewId()));
  UploadItem upload;
  ASSERT_TRUE(driver_->Create(upload));
  const auto command = Command("clear");
  rpc::CmdInterface& clear = *command;
  auto answer = clear.Execute(rpc::Cmd{.cmd = clear.ID(), .params = nlohmann::json::object()});
  ASSERT_TRUE(answer);
  // clear succeeds with no value at all, unlike stats, which answers an object.
  EXPECT_FALSE(answer->has_value());
  EXPECT_TRUE(All<api::Album>().empty());
  EXPECT_TRUE(All<UpSyncItem>().empty());
  EXPECT_TRUE(All<UploadItem>().empty());
}

class FakeStorage : public interfaces::StorageClient {
 public:
  Status FileTree(interfaces::StorageFolder& root) override {
    if (fail) return Fail("storage unavailable");
    root = tree;
    return {};
  }
  interfaces::StorageFolder tree;
  bool fail = false;
};

TEST_F(AdminCommandsTest, FileTreeFlattensLiveFolders) {
  using interfaces::StorageFile;
  using interfaces::StorageFolder;
  const auto at = [](int64_t ms) {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
  };
  FakeStorage storage;
  // The "Old" folder has its last field set and is left out with its file; the root's fourth-field
  // file ("deleted.mp3") is left out too.
  StorageFolder jazz{"Jazz", {{"u2", "b.flac", 20, at(2000)}}, {}, {}, {}, {}};
  StorageFolder gone{"Old", {{"x", "x.mp3", 1, at(1)}}, {}, {}, {}, at(5)};
  StorageFolder music{"Music", {}, {}, {}, {jazz, gone}, {}};
  storage.tree = StorageFolder{"",
                               {{"u1", "a.mp3", 10, at(1000)}},
                               {{"d1", "c.mp3", 30, std::nullopt}},
                               {{"del", "deleted.mp3", 40, at(3)}},
                               {music},
                               {}};
  const auto file_tree = Command("fileTree", [&] { return &storage; });
  rpc::CmdInterface& command = *file_tree;
  // Keys join folder names below the root with "/" (the root's empty name adds nothing), and the
  // file with no time is given modified 0.
  EXPECT_EQ(Run(command),
            (nlohmann::json{
                {{"id", "u1"}, {"key", "a.mp3"}, {"modified", 1000}, {"size", 10}},
                {{"id", "d1"}, {"key", "c.mp3"}, {"modified", 0}, {"size", 30}},
                {{"id", "u2"}, {"key", "Music/Jazz/b.flac"}, {"modified", 2000}, {"size", 20}},
            }));
  // On failure the storage error comes back as the command's error, unchanged.
  storage.fail = true;
  auto failed = command.Execute(rpc::Cmd{.cmd = command.ID(), .params = nlohmann::json::object()});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "storage unavailable");
}

}  // namespace
}  // namespace pellar::library
