/*
 * Runs update::Service against a fake release server in a temporary folder and judges it by the
 * status pushes a RecordingPusher keeps and by how many /latest requests the fake saw. SetUp
 * builds a real 7z archive that each test publishes under 0.9.31, equal to the current version and
 * so nothing to do, or under 0.9.32, an update. Make wires the service to the fake's URL, the test
 * key and the shared curl client. Where the work ends before a call returns the tests Take the
 * pushes; where it runs on another thread they WaitFor a status.
 */
#include "update/service.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "fakes/release_service.h"
#include "lib/archive/archive.h"
#include "lib/curl/client.h"
#include "testing/eventually.h"
#include "testing/recording_pusher.h"
#include "testing/temp_dir.h"
#include "update/commands.h"

namespace pellar::update {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The status pushes as "update.status=<status>".
std::vector<std::string> Texts(const std::vector<testing::RecordingPusher::Pushed>& pushes) {
  std::vector<std::string> texts;
  // Every push must be an update.status with string data; other data would make get throw.
  for (const auto& p : pushes) texts.push_back(p.cmd + "=" + p.data.get<std::string>());
  return texts;
}

class UpdateServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so tests never run with releases_ null.
    auto releases = fakes::ReleaseService::Start();
    ASSERT_TRUE(releases.has_value());
    releases_ = std::move(*releases);
    fs::path archive = dir_ / "made.7z";
    // One file named pellar holding "new"; these archive bytes are what Publish serves as the
    // download.
    ASSERT_TRUE(archive::Write7z(archive, {{"pellar", archive::Entry::Kind::kFile, "new"}}));
    std::ifstream in(archive, std::ios::binary);
    archive_ = {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The interval matters only once RunChecker starts the checker; the checker test passes 20ms so
  // three rounds come quickly.
  std::unique_ptr<Service> Make(std::chrono::milliseconds interval = 12h) {
    semver::Version current;
    // One patch below 0.9.32, so publishing 0.9.32 is an update and 0.9.31 is not.
    current.Parse("0.9.31");
    return std::make_unique<Service>(
        Service::Options{.updater = {.data_dir = dir_ / "data",
                                     .app_binary_path = dir_ / "app/pellar",
                                     .release_url = releases_->release_url(),
                                     .public_key = fakes::TestReleasePublicKey(),
                                     .http = &http_},
                         .current_version = current,
                         .pusher = &pusher_,
                         .check_interval = interval});
  }

  int Lookups() {
    int n = 0;
    // Counts requests whose path ends in /latest; each bool adds 0 or 1.
    for (const auto& r : releases_->http().requests()) n += r.Path().ends_with("/latest");
    return n;
  }

  testing::TempDir dir_;
  // Connecting gives up after the tests' patience, so a stopped server fails a request instead of
  // hanging the test.
  curl::Client http_{{.connect_timeout = pellar::testing::kPatience}};
  // Every status pushed so far, once `last` is among them.
  std::vector<std::string> WaitFor(const std::string& last) {
    // Matches the same "cmd=data" text Texts builds, so last reads like
    // "update.status=downloaded".
    return Texts(pusher_.WaitFor(
        [&](const auto& p) { return p.cmd + "=" + p.data.template get<std::string>() == last; }));
  }

  testing::RecordingPusher pusher_;
  std::string archive_;
  std::unique_ptr<fakes::ReleaseService> releases_;
};

TEST_F(UpdateServiceTest, NothingNewerOrNoServiceIsIdleNeverError) {
  auto service = Make();
  EXPECT_EQ(service->Status(), kIdle);
  releases_->Publish("0.9.31", archive_, {.file_name = "p.7z"});
  // The published version equals the current one, so the check ends idle.
  EXPECT_EQ(service->Check(Context::Background()), kIdle);
  // With the fake server stopped the look-up fails, yet the status pushes show idle, not error.
  releases_->http().Stop();
  service->CheckPeriodic();
  EXPECT_EQ(service->Status(), kIdle);
  // Take reads and empties the record; all four pushes are there without waiting, so both checks
  // ended before returning.
  EXPECT_EQ(Texts(pusher_.Take()),
            (std::vector<std::string>{"update.status=checking", "update.status=idle",
                                      "update.status=checking", "update.status=idle"}));
}

TEST_F(UpdateServiceTest, ACheckOnRequestAnswersDownloadingAndTheDownloadFollows) {
  releases_->Publish("0.9.32", archive_, {.file_name = "p.7z"});
  auto service = Make();
  // The check answers downloading at once; the download goes on elsewhere, hence the WaitFor.
  EXPECT_EQ(service->Check(Context::Background()), kDownloading);
  EXPECT_EQ(WaitFor("update.status=downloaded"),
            (std::vector<std::string>{"update.status=checking", "update.status=downloading",
                                      "update.status=downloaded"}));
  EXPECT_TRUE(service->updater().HasUpdate());
  // Downloaded: no further look-ups until the next start.
  int lookups = Lookups();
  // Once downloaded, neither Check nor CheckPeriodic looks up again; the unchanged count proves
  // it.
  EXPECT_EQ(service->Check(Context::Background()), kDownloaded);
  service->CheckPeriodic();
  EXPECT_EQ(Lookups(), lookups);
}

TEST_F(UpdateServiceTest, AFailedDownloadIsErrorUntilThePeriodicCheckStartsOver) {
  // The bad signature fails the download, so nothing is installed and the status is error.
  releases_->Publish("0.9.32", archive_, {.file_name = "p.7z", .bad_signature = true});
  auto service = Make();
  service->CheckPeriodic();
  EXPECT_EQ(service->Status(), kError);
  EXPECT_FALSE(service->updater().HasUpdate());
  int lookups = Lookups();
  // While in error, a check on request answers error without a look-up.
  EXPECT_EQ(service->Check(Context::Background()), kError);
  EXPECT_EQ(Lookups(), lookups);
  releases_->Publish("0.9.32", archive_, {.file_name = "p.7z"});
  // Forgets earlier pushes so the comparison below sees only the next periodic run.
  pusher_.Take();
  service->CheckPeriodic();
  EXPECT_EQ(service->Status(), kDownloaded);
  EXPECT_EQ(Texts(pusher_.Take()),
            (std::vector<std::string>{"update.status=checking", "update.status=idle",
                                      "update.status=downloading", "update.status=downloaded"}));
}

TEST_F(UpdateServiceTest, TheCheckerLooksAtOnceAndThenEveryInterval) {
  releases_->Publish("0.9.31", archive_, {.file_name = "p.7z"});
  auto service = Make(20ms);
  service->RunChecker();
  // Each round waits for an idle push, then forgets it, so the next WaitFor needs a new check:
  // three rounds need three checks.
  for (int i = 0; i < 3; ++i) WaitFor("update.status=idle"), pusher_.Take();
  // Destroying the service must stop the checker before Lookups is read.
  service.reset();  // the checker ends with the service
  // At least three, since the checker may start one more round before the reset.
  EXPECT_GE(Lookups(), 3);
}

TEST_F(UpdateServiceTest, TheCommandsAnswerTheStatusAndStartNothingWhileADownloadRuns) {
  releases_->Publish("0.9.32", archive_, {.file_name = "p.7z"});
  // The download never ends on its own: one byte, then nothing until the server stops.
  releases_->http().Inject({.kind = fakes::HttpFault::Kind::kSlowBody,
                            .delay = 10min,
                            .piece = 1,
                            .matches = fakes::ReleaseService::IsDownload});
  auto service = Make();
  auto commands = Commands(*service);
  // The indexes used below rely on this count and order.
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0]->ID(), "update.check");
  EXPECT_EQ(commands[1]->ID(), "update.status");
  auto run = [&](int i) { return **commands[i]->Execute(rpc::Cmd{}); };
  // The check on request bounds its whole run with a context of its own, one per request.
  auto* bound = dynamic_cast<rpc::ContextGetter*>(commands[0].get());
  // Only the check command supplies a context of its own; the status command does not.
  ASSERT_TRUE(bound);
  EXPECT_FALSE(dynamic_cast<rpc::ContextGetter*>(commands[1].get()));
  const auto before = std::chrono::steady_clock::now();
  const Context parent = bound->Context();
  ASSERT_TRUE(parent.Deadline());
  EXPECT_GE(*parent.Deadline(), before + 10s);
  // The deadline lies 10s after some moment between before and now, so each call starts a new 10s
  // bound.
  EXPECT_LE(*parent.Deadline(), std::chrono::steady_clock::now() + 10s);
  // A second call gives another deadline: each request gets a new context, not a shared one.
  EXPECT_NE(bound->Context().Deadline(), parent.Deadline());

  EXPECT_EQ(run(1), kIdle);
  // The download hangs on its slow body, so this answer shows Check does not wait for it.
  EXPECT_EQ(run(0), kDownloading);  // at once, the download still running
  EXPECT_EQ(run(0), kDownloading);
  service->CheckPeriodic();
  EXPECT_EQ(run(1), kDownloading);

  // Once the download is under way, the server stops and the download fails.
  testing::Eventually([&] { return releases_->downloads() != 0; });
  // Exactly one download, so the repeated checks above started none.
  ASSERT_EQ(releases_->downloads(), 1);
  // Stopping the server cuts off the hung body, which is what ends the download in error.
  releases_->http().Stop();
  EXPECT_EQ(WaitFor("update.status=error"),
            (std::vector<std::string>{"update.status=checking", "update.status=downloading",
                                      "update.status=error"}));
  EXPECT_EQ(run(0), kError);
  EXPECT_EQ(run(1), kError);
  EXPECT_EQ(Lookups(), 2);  // the first check's and its download's, none since
}

}  // namespace
}  // namespace pellar::update
