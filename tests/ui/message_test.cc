/*
 * Tests that each New*Message names its push as a fixed kind joined with the given name, and that
 * SendMessage and Pusher deliver to the client "app" through one shared server, including pushes
 * made before it listens.
 */
#include "ui/message.h"

#include <gtest/gtest.h>

#include <thread>

#include "rpc/ws_client.h"
#include "rpc/ws_server.h"
#include "ui/pusher.h"

namespace pellar::ui {
namespace {

using Json = nlohmann::json;

TEST(CmdFullNameTest, KindAndName) {
  auto push = NewPlayerMessage("trackPlaying", Json{{"id", 1}});
  // str() joins the kind and the name with a dot; Type and Name give the two halves back.
  EXPECT_EQ(push.type.str(), "player.trackPlaying");
  EXPECT_EQ(push.type.Type(), "player");
  EXPECT_EQ(push.type.Name(), "trackPlaying");
  // Each helper fixes the kind; the uploader's kind is "upload".
  EXPECT_EQ(NewUploaderMessage("updateItem").type.str(), "upload.updateItem");
  EXPECT_EQ(NewAccountMessage("loggedIn").type.str(), "account.loggedIn");
  EXPECT_EQ(NewInfoMessage("error").type.str(), "info.error");
  EXPECT_EQ(NewLibraryMessage("syncDone").type.str(), "library.syncDone");
  EXPECT_EQ(NewUpdateMessage("status").type.str(), "update.status");
}

// The process-wide server: pushes sent before it listens and before "app" connects arrive,
// in order, once "app" connects; later ones at once.
TEST(SendMessageTest, PushesReachAppInOrder) {
  // Sent before any server exists, so they must be held and delivered first, in order.
  SendMessage(NewPlayerMessage("trackLoading", Json("first")));
  SendMessage(NewPlayerMessage("resume"));
  auto& server = rpc::NewWSServer("http://127.0.0.1:1");
  auto port = server.Listen();
  ASSERT_TRUE(port) << port.error().message();
  SendMessage(NewLibraryMessage("fileDownloaded", Json{{"ok", false}}));

  auto app = rpc::testing::WsClient::Connect(*port, {.id = "app"});
  ASSERT_TRUE(app) << app.error().message();
  EXPECT_EQ(*(*app)->Read(), R"({"cmd":"player.trackLoading","data":"first"})");
  // A push made without data has no data member at all, not a null one.
  EXPECT_EQ(*(*app)->Read(), R"({"cmd":"player.resume"})");
  EXPECT_EQ(*(*app)->Read(), R"({"cmd":"library.fileDownloaded","data":{"ok":false}})");
  SendMessage(NewUploaderMessage("updateItem", Json::array()));
  EXPECT_EQ(*(*app)->Read(), R"({"cmd":"upload.updateItem","data":[]})");
  // A new Pusher reaches the same app, so the held pushes and the connection are not kept per
  // Pusher.
  Pusher().Push("info", "error", Json("no connection"));
  EXPECT_EQ(*(*app)->Read(), R"({"cmd":"info.error","data":"no connection"})");
  server.Stop();
}

}  // namespace
}  // namespace pellar::ui
