#include "ui/pusher.h"

#include <gtest/gtest.h>

#include "rpc/ws_client.h"
#include "rpc/ws_server.h"

namespace pellar::ui {
namespace {

using Json = nlohmann::json;

// The process-wide server: pushes sent before it listens and before "app" connects arrive,
// in order, once "app" connects; later ones at once.
TEST(PusherTest, PushesReachAppInOrder) {
  Pusher pusher;
  pusher.Push("player", "trackLoading", Json("first"));
  pusher.Push("player", "resume", nullptr);
  auto& server = rpc::NewWSServer("http://127.0.0.1:1");
  auto port = server.Listen();
  ASSERT_TRUE(port) << port.error().message();
  pusher.Push("library", "fileDownloaded", Json{{"ok", false}});

  auto app = rpc::testing::WsClient::Connect(*port, {.id = "app"});
  ASSERT_TRUE(app) << app.error().message();
  EXPECT_EQ(*(*app)->Read(), R"({"cmd":"player.trackLoading","data":"first"})");
  EXPECT_EQ(*(*app)->Read(), R"({"cmd":"player.resume"})");
  EXPECT_EQ(*(*app)->Read(), R"({"cmd":"library.fileDownloaded","data":{"ok":false}})");
  pusher.Push("upload", "updateItem", Json::array());
  EXPECT_EQ(*(*app)->Read(), R"({"cmd":"upload.updateItem","data":[]})");
  Pusher().Push("info", "error", Json("no connection"));
  EXPECT_EQ(*(*app)->Read(), R"({"cmd":"info.error","data":"no connection"})");
  server.Stop();
}

}  // namespace
}  // namespace pellar::ui
