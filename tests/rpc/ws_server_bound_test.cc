// What a client that asks and does not read, or goes, costs the server: what waits to be written
// for it is bounded, and what it asked for is dropped once it has gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "lib/memory/give_back.h"
#include "rpc/function_command.h"
#include "rpc/reply_room.h"
#include "rpc/ws_client.h"
#include "rpc/ws_server.h"
#include "testing/eventually.h"
#include "testing/resident_memory.h"

namespace pellar::rpc {
namespace {

using namespace std::chrono_literals;
using testing::WsClient;

constexpr std::size_t kMiB = 1 << 20;
using pellar::testing::kResidentMemoryTells;
using pellar::testing::ResidentBytes;

// The highest resident size seen while it lives.
class PeakSampler {
 public:
  PeakSampler()
      : thread_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            const std::size_t now = ResidentBytes();
            std::size_t seen = peak_.load();
            while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(2ms);
          }
        }) {}
  std::size_t peak() const { return peak_; }

 private:
  std::atomic<std::size_t> peak_{0};
  std::jthread thread_;
};

std::string Request(const std::string& uuid, const std::string& cmd) {
  return R"({"uuid":")" + uuid + R"(","cmd":")" + cmd + R"("})";
}

// Another client connects and is answered "test.echo".
void ExpectAnEchoAnswered(std::uint16_t port) {
  auto other = WsClient::Connect(port, {.id = "other"});
  ASSERT_TRUE(other) << other.error().message();
  ASSERT_TRUE((*other)->Send(R"({"uuid":"e","cmd":"test.echo","params":{"a":1}})"));
  auto echo = (*other)->Read();
  ASSERT_TRUE(echo) << echo.error().message();
  EXPECT_EQ(nlohmann::json::parse(*echo)["data"], (nlohmann::json{{"a", 1}}));
}

// A client asks for 60 pages of 4 MiB and reads none: the server builds a few of them, however
// many of its requests run at once, its size stays within those, another client is answered
// meanwhile, the stuck one is closed at the write time-out, and the memory goes back once it has
// gone. The pages wait for their turns as the library's large pages do; each waiting request
// takes a thread of its own, as every one of them may.
TEST(WSServerBoundTest, AClientThatAsksForLargePagesAndReadsNoneHoldsAFew) {
  memory::MapLargeBlocksApart();  // as the program does at its start
  constexpr int kPages = 60;
  constexpr std::size_t kPage = 4 * kMiB;
  std::atomic<int> built = 0;
  Registry registry;
  registry.SetCommands(
      {std::make_shared<FunctionCommand>("test", "page",
                                         [&](const Cmd& request) -> Result<Data> {
                                           auto turn = AwaitLargeReplyTurn(request);
                                           if (!turn) return std::unexpected(turn.error());
                                           ++built;
                                           std::string text = "\"";
                                           text.append(kPage, 'p');
                                           text += '"';
                                           return Data::Text(std::move(text));
                                         }),
       std::make_shared<FunctionCommand>("test", "echo",
                                         [](const Cmd& c) -> Result<Data> { return c.params; })});
  WSServer server({.registry = &registry,
                   .write_timeout = 3s,  // the stuck client's end
                   .workers = 4,
                   .waiting_after = 20ms});
  auto port = server.Listen();
  ASSERT_TRUE(port) << port.error().message();
  auto stuck = WsClient::Connect(*port, {.id = "stuck"});
  ASSERT_TRUE(stuck) << stuck.error().message();
  ASSERT_TRUE(pellar::testing::Eventually([&] { return server.HasClient("stuck"); }));
  const std::size_t before = ResidentBytes();
  {
    PeakSampler sampler;
    for (int i = 0; i < kPages; ++i)
      ASSERT_TRUE((*stuck)->Send(Request(std::to_string(i), "test.page")));
    ExpectAnEchoAnswered(*port);

    ASSERT_TRUE(pellar::testing::Eventually([&] { return !server.HasClient("stuck"); }));
    // The four that may wait, the one made, what the socket buffers took: not the 60.
    EXPECT_LE(built, 12);
    if (kResidentMemoryTells) {
      // The bound's 16 MiB, the page being made and the socket buffers' share, each twice at
      // most while it is made: far below the 240 MiB of every page.
      EXPECT_LT(sampler.peak(), before + 96 * kMiB)
          << (sampler.peak() - before) / kMiB << " MiB above the size before";
    }
  }
  const int built_when_closed = built;
  if (kResidentMemoryTells) {
    EXPECT_TRUE(pellar::testing::Eventually([&] { return ResidentBytes() < before + 16 * kMiB; }))
        << (ResidentBytes() - before) / kMiB << " MiB above the size before";
  }
  EXPECT_EQ(built, built_when_closed);  // what it asked for is not built once it has gone
}

// Requests whose client closes: those running see their context cancelled, those not yet
// started never run, and the server goes on for others.
TEST(WSServerBoundTest, AClientThatClosesHasItsRequestsCancelled) {
  std::atomic<int> started = 0, cancelled = 0, built = 0;
  Registry registry;
  registry.SetCommands(
      {std::make_shared<FunctionCommand>("test", "wait",
                                         [&](const Cmd& request) -> Result<Data> {
                                           ++started;
                                           if (request.context.WaitFor(
                                                   pellar::testing::kPatience)) {
                                             ++cancelled;
                                             return std::unexpected(*request.context.Err());
                                           }
                                           ++built;
                                           return 1;
                                         }),
       std::make_shared<FunctionCommand>("test", "echo",
                                         [](const Cmd& c) -> Result<Data> { return c.params; })});
  // Two places and no request judged waiting: two run, the others wait their turn in order.
  WSServer server({.registry = &registry, .workers = 2, .waiting_after = 1h});
  auto port = server.Listen();
  ASSERT_TRUE(port) << port.error().message();
  auto leaving = WsClient::Connect(*port, {.id = "leaving"});
  ASSERT_TRUE(leaving) << leaving.error().message();
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE((*leaving)->Send(Request(std::to_string(i), "test.wait")));
  ASSERT_TRUE(pellar::testing::Eventually([&] { return started == 2; }));
  (*leaving)->Close();
  ASSERT_TRUE(pellar::testing::Eventually([&] { return cancelled == 2; }));
  // Queued after the three that waited, so answered once they have been dropped.
  ExpectAnEchoAnswered(*port);
  EXPECT_EQ(started, 2);
  EXPECT_EQ(built, 0);
}

}  // namespace
}  // namespace pellar::rpc
