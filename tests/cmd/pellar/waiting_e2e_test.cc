// The real executable while many commands wait on a service that never answers: everything
// else is still answered, and the waiting ones end at their time-out.

#include <gtest/gtest.h>
#include <signal.h>

#include <set>

#include "fakes/artwork_service.h"
#include "rpc/ws_client.h"
#include "testing/eventually.h"
#include "testing/pellar_process.h"
#include "testing/temp_dir.h"

namespace pellar {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using rpc::testing::WsClient;
using testing::PellarProcess;

constexpr int kWaiting = 100;  // a page of albums' artwork, asked for at once

// A hundred "cache.artwork" requests wait on an artwork service that takes each and never
// answers. Meanwhile a request on the same connection and one on a new connection are
// answered before any of the hundred; those end with their time-out error.
TEST(WaitingCommandsE2ETest, AHundredCommandsOnAHungServiceHoldUpNothingElse) {
  testing::TempDir home;
  // Plain HTTP: a hundred TLS handshakes at once, each loading the trusted roots, would keep
  // every core busy under the sanitizers, which is not what this test is about.
  auto artwork = fakes::FakeArtworkService::Start(/*tls=*/false);
  ASSERT_TRUE(artwork) << artwork.error().message();
  (*artwork)->Freeze();
  PellarProcess pellar(home.path());
  // Time enough for the hundred to reach the stand-in and the others to be answered under the
  // sanitizers on a loaded machine, short enough not to hold the test long. Each time-out runs
  // from its own request's start, and the hundred start a core's worth at a time, each round once
  // the one before is found waiting: under a load of about 35 the last reached the stand-in up
  // to 7 s after the first (the others were answered within 0.2 s of that).
  const pid_t pid = pellar.Start(
      {}, 0, {"PELLAR_ARTWORK_SERVICE_URL=" + (*artwork)->url(), "PELLAR_COMMAND_TIMEOUT=20000"});
  auto shell = pellar.WaitShell(1);
  ASSERT_TRUE(shell) << pellar.Stderr();
  const WsClient::Options as_app{.id = "app", .origin = "http://" + shell->web};
  auto app = WsClient::Connect(shell->ws_port, as_app);
  ASSERT_TRUE(app) << app.error().message();

  for (int i = 0; i < kWaiting; ++i)
    ASSERT_TRUE((*app)->Send(json{{"uuid", "art" + std::to_string(i)},
                                  {"cmd", "cache.artwork"},
                                  {"params", {{"hash", "frozen" + std::to_string(i)}}}}
                                 .dump()));
  // Every one of them waits on the stand-in.
  ASSERT_TRUE(testing::Eventually([&] {
    return (*artwork)->server().requests().size() >= static_cast<size_t>(kWaiting);
  })) << (*artwork)->server().requests().size()
      << " requests reached the artwork service";

  std::set<std::string> timed_out;
  // Reads until the reply to `uuid`, or until the next reply to one of the waiting ones when
  // `uuid` is empty; those met on the way are kept, and pushes (Pellar's own, at any time)
  // are passed over.
  auto reply_to = [&](WsClient& ws, const std::string& uuid) -> json {
    for (;;) {
      auto text = ws.Read();
      if (!text) return json{{"error", "no reply: " + text.error().message()}};
      json message = json::parse(*text, nullptr, false);
      const std::string of = message.value("uuid", "");
      if (!uuid.empty() && of == uuid) return message;
      if (message.value("cmd", "") != "cache.artwork") continue;
      if (uuid.empty()) return message;
      timed_out.insert(of);
    }
  };
  ASSERT_TRUE((*app)->Send(R"({"uuid":"info","cmd":"app.info"})"));
  json same = reply_to(**app, "info");
  EXPECT_TRUE(same.contains("data") && !same.contains("error")) << same;
  EXPECT_TRUE(timed_out.empty()) << "answered after " << timed_out.size() << " time-outs";

  auto other = WsClient::Connect(shell->ws_port, as_app);
  ASSERT_TRUE(other) << other.error().message();
  ASSERT_TRUE((*other)->Send(R"({"uuid":"tracks","cmd":"library.tracks"})"));
  json tracks = reply_to(**other, "tracks");
  EXPECT_EQ(tracks.value("data", json()).value("total", -1), 0) << tracks;

  // The hundred end with their time-out, each once.
  std::set<std::string> asked;
  for (int i = 0; i < kWaiting; ++i) asked.insert("art" + std::to_string(i));
  while (timed_out.size() < asked.size()) {
    json message = reply_to(**app, "");
    ASSERT_TRUE(message.contains("uuid")) << message << " after " << timed_out.size();
    EXPECT_EQ(message.value("error", ""), "context deadline exceeded") << message;
    EXPECT_TRUE(timed_out.insert(message.value("uuid", "")).second) << message;
  }
  EXPECT_EQ(timed_out, asked);

  // The stand-in's end ends the fetches still under way, and Pellar ends cleanly.
  (*artwork)->server().Stop();
  app->reset();
  other->reset();
  ::kill(shell->pid, SIGTERM);
  EXPECT_EQ(PellarProcess::Wait(pid), 0) << pellar.Stderr();
  if (::testing::Test::HasFailure())  // what Pellar logged tells why
    std::cerr << PellarProcess::ReadAll(pellar.data_dir() / "logs/app.log");
}

}  // namespace
}  // namespace pellar
