#include "cmd/pellar/update_handover.h"

#include <gtest/gtest.h>

#include <fstream>
#include <latch>

#include "fakes/release_service.h"
#include "lib/archive/archive.h"
#include "lib/curl/client.h"
#include "rpc/ws_client.h"
#include "testing/eventually.h"
#include "testing/recording_pusher.h"
#include "testing/temp_dir.h"
#include "updater/updater.h"

namespace pellar::startup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The start-up task against a real WebSocket server and the release stand-in: what it tells,
// whether it hands the waiting release over, and that the periodic check starts in every case.
TEST(UpdateHandOverTest, TellsOfAFailureHandsOverWhatWaitsAndStartsTheCheckAfterEither) {
  struct Case {
    const char* what;
    const char* published;  // the latest release's version
    bool downloaded;        // it waits
    int failed_tries;       // recorded by the updater program for it
    bool install;
    std::vector<std::string> pushes;  // the first ones, in order
  };
  const Case cases[] = {
      {"nothing waits", "0.9.31", false, 0, false, {"checking", "idle"}},
      {"a release waits", "0.9.32", true, 0, true, {"checking", "idle"}},
      {"its installation failed", "0.9.32", true, 1, false, {"error", "checking", "idle"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    auto releases = fakes::ReleaseService::Start();
    ASSERT_TRUE(releases) << releases.error().message();
    fs::path made = dir / "made.7z";
    ASSERT_TRUE(archive::Write7z(made, {{"pellar", archive::Entry::Kind::kFile, "new"}}));
    std::ifstream in(made, std::ios::binary);
    (*releases)->Publish(c.published, {std::istreambuf_iterator<char>(in), {}},
                         {.file_name = "p.7z"});
    curl::Client http;
    testing::RecordingPusher pusher;
    semver::Version current;
    current.Parse("0.9.31");
    update::Service service({.updater = {.data_dir = dir / "data",
                                         .app_binary_path = dir / "app/pellar",
                                         .release_url = (*releases)->release_url(),
                                         .public_key = fakes::TestReleasePublicKey(),
                                         .http = &http},
                             .current_version = current,
                             .pusher = &pusher});
    if (c.downloaded) {
      auto archive = service.updater().DownloadArch(Context::Background());
      ASSERT_TRUE(archive) << archive.error().message();
      ASSERT_TRUE(service.updater().CreateDotUpdateFile(*archive));
      if (c.failed_tries > 0) {
        ASSERT_TRUE(updater::WriteAttempts(
            service.updater().update_dir() / updater::kAttemptsName,
            {.archive = *archive, .tries = c.failed_tries, .error = "could not replace bundle"}));
      }
    }
    rpc::WSServer ws;
    auto port = ws.Listen();
    ASSERT_TRUE(port);
    // The shell's main process, connected before the task looks for it.
    auto main = rpc::testing::WsClient::Connect(*port, {.id = "main"});
    ASSERT_TRUE(main) << main.error().message();
    ASSERT_TRUE(testing::Eventually([&] { return ws.HasClient("main"); }, 30s));

    Context shell_ended = Context::WithCancel(Context::Background());
    std::latch done(1);
    std::optional<bool> install;
    StartUpdateHandOver({.service = &service, .ws = &ws, .data_dir = dir / "data"}, shell_ended,
                        [&](bool to_install) {
                          install = to_install;
                          done.count_down();
                        });
    done.wait();
    EXPECT_EQ(install, c.install);
    if (c.install) {
      auto told = (*main)->Read();
      ASSERT_TRUE(told) << told.error().message();
      EXPECT_EQ(*told, R"({"data":"app.exit();"})");
    }
    // The periodic check runs after a hand-over too; a release already downloaded is not
    // fetched again.
    auto pushes = pusher.WaitFor([](const auto& p) { return p.data == "idle"; }, 60s);
    std::vector<std::string> texts;
    for (const auto& p : pushes) texts.push_back(p.data.template get<std::string>());
    EXPECT_EQ(texts, c.pushes);
    EXPECT_EQ((*releases)->downloads(), c.downloaded ? 1 : 0);
    EXPECT_TRUE(fs::exists(dir / "data/updates/updater.exe"));
    shell_ended.Cancel();
  }
}

}  // namespace
}  // namespace pellar::startup
