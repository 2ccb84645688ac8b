// Removing offline copies: the file and its record go, and the marks of the records that
// shared the file go with them unless another complete copy of that file is left.

#include "download/tasks/delete_local_file_task.h"

#include <gtest/gtest.h>

#include "download/fixture.h"
#include "download/tasks/nimb_file_task.h"

namespace pellar::tasks {
namespace {

using api::PlaylistItem;

class DeleteLocalFileTaskTest : public download::testing::DownloadTest {
 protected:
  void Download(const std::string& id, Kind kind = Kind::kTrack) {
    auto task = NewNimbFileTask(services_, id, kind);
    ASSERT_TRUE(task) << task.error().message();
    (*task)->Start();
    (*task)->Do();
    (*task)->End();
  }
  void Delete(const std::string& id, Kind kind = Kind::kTrack) {
    auto task = NewDeleteLocalFileTask(services_, id, kind);
    ASSERT_TRUE(task) << task.error().message();
    (*task)->Do();
    (*task)->End();
  }
};

TEST_F(DeleteLocalFileTaskTest, ClearsTheMarksOfEveryRecordLeftWithoutACopy) {
  const std::string file = PutFile("shared bytes");
  const std::string a = Add(file, "A", 1);
  const std::string b = Add(file, "B", 2);
  const std::string item = Add<PlaylistItem>(file);
  const std::string other = Add(PutFile("other"));
  Download(a);
  Download(item, Kind::kPlaylistItem);  // the same file: it shares a's copy
  Download(other);
  ASSERT_EQ(OfflineFiles().size(), 2u);

  pusher_.Clear();
  Delete(a);  // the copy is left: b and the playlist item still play offline from it
  EXPECT_EQ(Marks().at(a), "");
  EXPECT_EQ(Marks().at(b), "true");
  EXPECT_EQ(About(a), std::vector<std::string>{"updateLibraryItem"});
  EXPECT_TRUE(About(b).empty());
  EXPECT_FALSE(offline_->GetItem(file + "_" + a));
  EXPECT_EQ(OfflineFiles().size(), 2u);

  pusher_.Clear();
  Delete(item, Kind::kPlaylistItem);
  EXPECT_EQ(Marks<PlaylistItem>().at(item), "");
  EXPECT_EQ(Marks().at(b), "true");
  EXPECT_EQ(OfflineFiles().size(), 2u);

  pusher_.Clear();
  Delete(b);  // the last record of the copy
  EXPECT_EQ(Marks().at(b), "");
  EXPECT_EQ(Marks().at(other), "true");
  EXPECT_EQ(About(b), std::vector<std::string>{"updateLibraryItem"});
  EXPECT_EQ(OfflineFiles().size(), 1u);
  for (const auto& p : pusher_.pushes()) EXPECT_EQ(p.data["Document"]["localId"], "");
}

TEST_F(DeleteLocalFileTaskTest, ARecordWithoutACopyIsStillUnmarked) {
  const std::string file = PutFile("bytes");
  const std::string a = Add(file);
  Download(a);
  const std::string b = Add(file);  // added after the download: no record of the copy
  pusher_.Clear();
  Delete(b);  // b has no copy of its own: that removal fails, the mark goes all the same
  EXPECT_EQ(About(b), (std::vector<std::string>{"fileDeleteError", "updateLibraryItem"}));
  EXPECT_EQ(Marks().at(b), "");
  EXPECT_EQ(Marks().at(a), "true");  // a's copy is left
  EXPECT_EQ(OfflineFiles().size(), 1u);

  services_.offline = [] { return nullptr; };
  pusher_.Clear();
  Delete(a);
  EXPECT_EQ(About(a), (std::vector<std::string>{"fileDeleteError", "updateLibraryItem"}));
}

TEST_F(DeleteLocalFileTaskTest, ABadRequestMakesNoTask) {
  struct Case {
    std::string id;
    Kind kind;
    std::string error;
  };
  const Case cases[] = {
      {"xyz", Kind::kTrack, "invalid id format: xyz"},
      {objectid::OidHex(objectid::NewOid()), Kind::kTrack, "could not find track"},
      {objectid::OidHex(objectid::NewOid()), Kind::kPlaylistItem, "could not find playlist item"},
  };
  for (const Case& c : cases) {
    auto task = NewDeleteLocalFileTask(services_, c.id, c.kind);
    ASSERT_FALSE(task) << c.id;
    EXPECT_TRUE(task.error().message().starts_with(c.error)) << task.error().message();
  }
}

}  // namespace
}  // namespace pellar::tasks
