// The library's commands as the interface reaches them: a real WebSocket server on loopback
// over a registry holding the library's command list, on a real library file.

#include <gtest/gtest.h>

#include "ws_fixture.h"

namespace pellar::library {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

class WsCommandsTest : public LibraryWsTest {
 protected:
  WsCommandsTest() : LibraryWsTest({.rate_window = 10s}) {}

  Json Ask(const std::string& cmd, Json params = Json::object()) {
    const std::string uuid = std::to_string(++asked_);
    Json answer = Request(uuid, cmd, params);
    EXPECT_EQ(answer.value("uuid", ""), uuid);
    return answer;
  }

  int asked_ = 0;
};

TEST_F(WsCommandsTest, StatsThenClear) {
  const Json empty = {
      {"artists", 0}, {"albums", 0}, {"tracks", 0}, {"playlists", 0}, {"playlistsItems", 0}};
  EXPECT_EQ(Ask("library.stats"), (Json{{"uuid", "1"}, {"cmd", "library.stats"}, {"data", empty}}));

  const Library library(*driver_);
  ASSERT_TRUE(library.Write(File("f1", "flac", {"Blue Train", "Moment's Notice"})));
  ASSERT_TRUE(library.Write(File("f2", "mp3", {"Locomotion"})));
  api::Artist gone;
  *gone.mutable_id() = NewId();
  gone.mutable_isdeleted()->set_v(true);
  ASSERT_TRUE(driver_->Create(gone));
  UploadItem upload;
  ASSERT_TRUE(driver_->Create(upload));
  EXPECT_EQ(
      Ask("library.stats", {{"after", "import"}})["data"],
      (Json{
          {"artists", 1}, {"albums", 2}, {"tracks", 3}, {"playlists", 0}, {"playlistsItems", 0}}));
  // The same request again within the rate window is refused before it runs.
  EXPECT_EQ(Ask("library.stats", {{"after", "import"}})["error"], "command rate limit exceeded");

  const Json cleared = Ask("library.clear");
  EXPECT_EQ(cleared, (Json{{"uuid", cleared["uuid"]}, {"cmd", "library.clear"}}));
  EXPECT_EQ(Ask("library.stats", {{"after", "clear"}})["data"], empty);
  EXPECT_TRUE(All<UpSyncItem>().empty());
  EXPECT_TRUE(All<UploadItem>().empty());
}

TEST_F(WsCommandsTest, FileTreeWithoutStorageClientIsAnError) {
  EXPECT_EQ(Ask("library.fileTree")["error"], "the storage client is not available");
}

}  // namespace
}  // namespace pellar::library
