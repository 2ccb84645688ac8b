// Replies and pushes as the interface reads them off the WebSocket, for the cases where a
// command's plain reading differs from what a quick one would give: a push without data, an
// index that wraps, a hash that names nothing, a sign-in that survives a failed exchange and
// a download of a record that has no cloud file.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "cmd/pellar/interface.h"
#include "fakes/account_service.h"
#include "fakes/artwork_service.h"
#include "fakes/cloud_service.h"
#include "fakes/storage_service.h"
#include "fakes/test_certificates.h"
#include "lib/utils/clock.h"
#include "ptypes/objectid/objectid.h"
#include "testing/pellar_process.h"
#include "testing/temp_dir.h"

namespace pellar {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::Interface;
using testing::PellarProcess;

TEST(TextsE2ETest, RepliesAndPushesOverTheWebSocket) {
  auto account = fakes::FakeAccountService::Start({.tls = true});
  auto storage = fakes::FakeStorage::Start();
  auto cloud = fakes::FakeCloud::Start();
  auto artwork = fakes::FakeArtworkService::Start();
  ASSERT_TRUE(account && storage && cloud && artwork);
  json details = fakes::FakeAccountService::DefaultDetails();
  details["fileCloud"] = {{"token", (*storage)->token()}, {"clouds", {(*storage)->host()}}};
  (*account)->SetDetails(details);
  // A record of the cloud library whose file is not (yet) in the storage.
  ::api::v1::Track fileless;
  *fileless.mutable_id() = objectid::FromOid(objectid::NewOid());
  fileless.set_name("No File");
  fileless.set_lastmodified(static_cast<uint64_t>(utils::MillisecondsNow()));
  (*cloud)->Put(fileless);
  const std::string fileless_id = objectid::Hex(fileless.id());

  testing::TempDir home;
  std::ofstream(home / "ca.pem") << fakes::SharedTestCertificates().ca_pem;
  PellarProcess pellar(home);
  const auto& client = (*account)->options();
  const pid_t pid =
      pellar.Start({}, 0,
                   {"PELLAR_ACCOUNT_SERVICE_URL=" + (*account)->url(),
                    "PELLAR_OAUTH_CLIENT_ID=" + client.client_id,
                    "PELLAR_OAUTH_CLIENT_SECRET=" + client.client_secret,
                    "PELLAR_CA_FILE=" + (home / "ca.pem").string(),
                    "PELLAR_API_SERVER_ADDRESS=" + (*cloud)->server().target(),
                    "PELLAR_CERTS_SITE_ADDRESS=" + (*cloud)->server().target(),
                    "PELLAR_CLOUD_STORAGE_DOMAIN=" + (*storage)->file_server().host(),
                    "PELLAR_ARTWORK_SERVICE_URL=" + (*artwork)->url(),
                    "PELLAR_BASS_DEVICES=Speakers:speakers:default;Phones:headphones"});
  auto shell = pellar.WaitShell(1);
  ASSERT_TRUE(shell) << pellar.Stderr();
  auto app = Interface::Connect(*shell, 60s);
  ASSERT_TRUE(app);

  // A failed code exchange leaves the sign-in under way: the same callback then signs in.
  (*account)->server().Inject(
      {.status = 500, .body = "busy", .times = 1, .matches = [](const auto& r) {
         return r.Path() == "/oauth/token";
       }});
  const std::string callback = testing::FillSignInForm(*app);
  ASSERT_FALSE(callback.empty());
  curl::Client http({.ca_pem = fakes::SharedTestCertificates().ca_pem,
                     .connect_timeout = pellar::testing::kPatience});
  const auto post_callback = [&] {
    auto answer = http.Do(Context::Background(),
                          {.url = callback, .method = "POST", .follow_redirects = false});
    return answer ? *answer : curl::Response{};
  };
  const curl::Response failed = post_callback();
  EXPECT_EQ(failed.status, 200);
  EXPECT_NE(failed.body.find("Code exchange error"), std::string::npos) << failed.body;
  EXPECT_EQ(post_callback().status, 302);
  EXPECT_FALSE(app->WaitPush("account.loggedIn").is_null());

  // The first pull's end comes without data.
  const json done = app->WaitPush("library.syncDone");
  ASSERT_FALSE(done.is_null());
  EXPECT_FALSE(done.contains("data")) << done;

  struct Case {
    std::string cmd;
    json params;
    json reply;                       // its "data" and "error", what of them it has
    std::vector<std::string> pushes;  // that follow it, in order, each with the data given
  };
  const std::vector<Case> cases = {
      // The index wraps as an unsigned 8-bit number: -255 is 1, -247 is 9.
      {"player.setOutput", {{"outputId", -255}}, json::object(), {}},
      {"player.setOutput", {{"outputId", -247}}, {{"error", "no output device with index 9"}}, {}},
      {"cache.artwork", json::object(), {{"error", "artwork  not found"}}, {}},
      {"download.downloadTracks",
       {{"ids", {fileless_id}}},
       {{"data", {fileless_id}}},
       {"library.fileAddedToDownload", "library.fileDownloadStarted", "library.fileDownloadError"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.params.dump());
    app->DropPushes();
    json reply = app->Call(c.cmd, c.params);
    reply.erase("uuid");
    reply.erase("cmd");
    EXPECT_EQ(reply, c.reply);
    if (c.pushes.empty()) continue;
    // The last one, then those that came before it, in order.
    const json last = app->WaitPush(c.pushes.back());
    ASSERT_FALSE(last.is_null()) << c.pushes.back();
    std::vector<std::string> before;
    for (const json& push : app->kept())
      if (std::ranges::find(c.pushes, push.value("cmd", "")) != c.pushes.end()) {
        before.push_back(push.value("cmd", ""));
        EXPECT_EQ(push.value("data", ""), fileless_id) << push;
      }
    EXPECT_EQ(before, std::vector<std::string>(c.pushes.begin(), c.pushes.end() - 1));
    EXPECT_EQ(last.value("data", ""), fileless_id);
  }

  app.reset();
  ::kill(shell->pid, SIGTERM);
  EXPECT_EQ(PellarProcess::Wait(pid), 0) << pellar.Stderr();
}

}  // namespace
}  // namespace pellar
