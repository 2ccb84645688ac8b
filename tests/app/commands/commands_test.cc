/*
 * Tests the app command set that Commands builds over a settings store and app data in a temporary
 * folder. It checks the commands' ids and their order, the data commands' round trip and their
 * errors, how setSettings converts and refuses values, the bus event netStatus publishes, and
 * info, quit and restart. Fixture finds a command by its short name and runs it as a Cmd with id
 * "1" and method "app." plus that name, so every test drives the commands the way an incoming call
 * would.
 */
#include "app/commands/commands.h"

#include <gtest/gtest.h>

#include <future>

#include "lib/bus/base_receiver.h"
#include "lib/bus/bus.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace pellar::app {
namespace {

using nlohmann::json;

// Members initialize in declaration order, so dir exists before data and store open files inside
// it; both dereferences assume the opens succeed.
struct Fixture {
  pellar::testing::TempDir dir;
  std::unique_ptr<data::AppData> data = std::move(*data::AppData::Open(dir / "app-data"));
  std::unique_ptr<settings::Store> store =
      std::move(*settings::Store::Open({.file = dir / "settings", .data_dir = dir.path()}));
  std::vector<std::shared_ptr<rpc::CmdInterface>> commands = Commands(*store, *data);

  // Commands are matched by Name, which lacks the "app." prefix, while the Cmd carries the full
  // method; an unknown name comes back as a failed Result rather than a crash.
  Result<rpc::Data> Run(const std::string& name, json params = nullptr) {
    for (auto& c : commands)
      if (c->Name() == name) return c->Execute(rpc::Cmd{"1", "app." + name, params});
    return Fail("no command " + name);
  }
};

TEST(AppCommandsTest, RegisteredInOrderUnderTheTypeApp) {
  Fixture f;
  std::vector<std::string> ids;
  for (auto& c : f.commands) ids.push_back(c->ID());
  EXPECT_EQ(ids, (std::vector<std::string>{"app.quit", "app.info", "app.netStatus", "app.settings",
                                           "app.setSettings", "app.data", "app.setData",
                                           "app.deleteData", "app.restart"}));
}

// Reading a key that was never set fails. setData is given "Key" with a capital K, yet the value
// reads back under "key", so parameter names match regardless of case. The last read fails because
// the key is an array, not a text.
TEST(AppCommandsTest, DataRoundTripAndErrors) {
  Fixture f;
  EXPECT_FALSE(f.Run("data", {{"key", "k"}}));
  ASSERT_TRUE(f.Run("setData", {{"Key", "k"}, {"data", {{"a", 1}}}}));
  auto read = f.Run("data", {{"key", "k"}});
  ASSERT_TRUE(read);
  EXPECT_EQ(**read, (json{{"a", 1}}));
  ASSERT_TRUE(f.Run("deleteData", {{"key", "k"}}));
  EXPECT_FALSE(f.Run("data", {{"key", "k"}}));
  EXPECT_FALSE(f.Run("data", {{"key", json::array({1, 2})}}));  // undecodable parameter
}

// Each refused form names the "data" parameter in its error and leaves the earlier value in place;
// an empty object is accepted and reads back empty.
TEST(AppCommandsTest, SetDataTakesOnlyAnObject) {
  Fixture f;
  ASSERT_TRUE(f.Run("setData", {{"key", "k"}, {"data", {{"kept", true}}}}));
  for (json params : {json{{"key", "k"}, {"data", "text"}}, json{{"key", "k"}, {"data", 5}},
                      json{{"key", "k"}, {"data", json::array({1})}}, json{{"key", "k"}},
                      json{{"key", "k"}, {"data", nullptr}}}) {
    auto set = f.Run("setData", params);
    ASSERT_FALSE(set) << params;
    EXPECT_NE(set.error().message().find("\"data\": "), std::string::npos);
  }
  EXPECT_EQ(**f.Run("data", {{"key", "k"}}), (json{{"kept", true}}));
  ASSERT_TRUE(f.Run("setData", {{"key", "e"}, {"data", json::object()}}));
  EXPECT_EQ(**f.Run("data", {{"key", "e"}}), json::object());
}

// The answer carries the default temporaryCacheSize and leaves cloudToken out of accountInfo. A
// refused value leaves volume at 0.8. An empty array, an empty object and null all change nothing
// and succeed, while an array with an element or a plain string fails.
TEST(AppCommandsTest, SettingsAnswerAndChange) {
  Fixture f;
  ASSERT_TRUE(f.Run("setSettings", {{"settings", {{"volume", 0.8}}}}));
  auto answer = f.Run("settings");
  ASSERT_TRUE(answer);
  EXPECT_EQ((**answer)["volume"], 0.8);
  EXPECT_EQ((**answer)["temporaryCacheSize"], 1024000000);
  EXPECT_FALSE((**answer)["accountInfo"].contains("cloudToken"));
  EXPECT_FALSE(f.Run("setSettings", {{"settings", {{"cueIsPriority", "perhaps"}}}}));
  EXPECT_EQ(f.store->GetSettings().volume, 0.8);
  // No change at all: an empty list stands for an empty object, as does nothing.
  for (const json& settings : {json::array(), json::object(), json()}) {
    auto answer = f.Run("setSettings", {{"settings", settings}});
    EXPECT_TRUE(answer) << settings << ": " << answer.error().message();
  }
  EXPECT_EQ(f.store->GetSettings().volume, 0.8);
  EXPECT_FALSE(f.Run("setSettings", {{"settings", json::array({1})}}));
  EXPECT_FALSE(f.Run("setSettings", {{"settings", "volume"}}));
}

// The receiver subscribes before the command runs, so the publication cannot be missed. The text
// "false" is decoded leniently into the bool false, while "yes" is refused. Unsubscribing before
// the second run keeps a further publication from calling set_value on a promise that is already
// set, which would throw.
TEST(AppCommandsTest, NetStatusPublishesTheLenientlyDecodedStatus) {
  Fixture f;
  std::promise<std::any> received;
  bus::BaseReceiver receiver([&](const bus::Event& e) { received.set_value(e.data); }, nullptr);
  bus::Subscribe(&receiver, 0, {bus::BusNetworkStatus});
  ASSERT_TRUE(f.Run("netStatus", {{"status", "false"}}));
  auto future = received.get_future();
  ASSERT_EQ(future.wait_for(pellar::testing::kPatience), std::future_status::ready);
  EXPECT_EQ(std::any_cast<bool>(future.get()), false);
  bus::Unsubscribe(&receiver, {bus::BusNetworkStatus});
  EXPECT_FALSE(f.Run("netStatus", {{"status", "yes"}}));
}

// quit succeeds with no data. RestartRequest reads 0 until restart runs in this process, and 1
// afterwards.
TEST(AppCommandsTest, InfoQuitAndRestart) {
  Fixture f;
  auto info = f.Run("info");
  ASSERT_TRUE(info);
  EXPECT_EQ((**info)["version"], "0.9.31");
  EXPECT_EQ((**info)["platform"], "linux");
  EXPECT_TRUE((**info)["downloadUrl"].get<std::string>().ends_with("/dl/pellar/beta/linux/amd64"));
  EXPECT_TRUE((**info)["latestReleaseUrl"].get<std::string>().ends_with(
      "/api/v1/releases/pellar/beta/latest"));
  auto quit = f.Run("quit");
  ASSERT_TRUE(quit);
  EXPECT_FALSE(quit->has_value());
  EXPECT_EQ(RestartRequest().load(), 0);
  ASSERT_TRUE(f.Run("restart"));
  EXPECT_EQ(RestartRequest().load(), 1);
}

}  // namespace
}  // namespace pellar::app
