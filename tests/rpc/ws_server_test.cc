#include "rpc/ws_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "lib/event_loop/event_loop.h"
#include "lib/log/log.h"
#include "lib/thread/mutex.h"
#include "rpc/function_command.h"
#include "rpc/ws_client.h"
#include "testing/eventually.h"
#include "testing/raw_client.h"

namespace pellar::rpc {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::WsClient;

constexpr const char* kOrigin = "http://127.0.0.1:8080";

struct LimitParams {
  std::int64_t limit = 0;
};
PELLAR_FIELDS(LimitParams, limit);

class WSServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_.SetCommands({
        std::make_shared<FunctionCommand>("test", "echo",
                                          [](const Cmd& c) -> Result<Data> { return c.params; }),
        std::make_shared<FunctionCommand>(
            "library", "tracks", [this](const Cmd&) -> Result<Data> { return ++library_runs_; }),
        std::make_shared<FunctionCommand>("app", "info",
                                          [](const Cmd&) -> Result<Data> {
                                            return Json{{"v", 1}};
                                          }),
        std::make_shared<FunctionCommand>("test", "limit",
                                          [](const Cmd& c) -> Result<Data> {
                                            auto params = Decode<LimitParams>(c);
                                            if (!params) return Fail(params.error());
                                            return params->limit;
                                          }),
        // A page of `limit` rows of 70 bytes or so.
        std::make_shared<FunctionCommand>(
            "test", "page",
            [](const Cmd& c) -> Result<Data> {
              auto params = Decode<LimitParams>(c);
              if (!params) return Fail(params.error());
              Json rows = Json::array();
              for (std::int64_t i = 0; i < params->limit; ++i)
                rows.push_back(
                    {{"id", i}, {"name", "Track " + std::to_string(i) + std::string(40, 'x')}});
              return rows;
            }),
        std::make_shared<FunctionCommand>("test", "false",
                                          [](const Cmd&) -> Result<Data> { return false; }),
        std::make_shared<FunctionCommand>("test", "none",
                                          [](const Cmd&) -> Result<Data> { return std::nullopt; }),
        std::make_shared<FunctionCommand>("test", "block",
                                          [this](const Cmd&) -> Result<Data> {
                                            gate_.Pass();
                                            return 1;
                                          }),
        std::make_shared<FunctionCommand>(
            "test", "legacy", [](const Cmd&) -> Result<Data> { return Json("Bj\xf6rk.mp3"); }),
    });
    ServerOptions options;
    options.allowed_origin = kOrigin;
    options.registry = &registry_;
    options.rate_window = 300ms;
    options.rate_clock = [this] { return RateLimiter::Clock::time_point{} + clock_.load(); };
    // Short enough to cut a client that never reads, long enough for one that reads on a
    // loaded machine.
    options.write_timeout = 3s;
    server_ = std::make_unique<WSServer>(options);
    auto port = server_->Listen();
    ASSERT_TRUE(port) << port.error().message();
    port_ = *port;
  }

  void TearDown() override {
    gate_.Open();  // a blocked command ends, so the server can stop
    server_.reset();
  }

  std::unique_ptr<WsClient> Connect(std::string id, std::string origin = "") {
    auto client = WsClient::Connect(port_, {.id = std::move(id), .origin = std::move(origin)});
    EXPECT_TRUE(client) << client.error().message();
    return client ? std::move(*client) : nullptr;
  }

  static Json Ask(WsClient& client, const Json& request) {
    EXPECT_TRUE(client.Send(request.dump()));
    auto reply = client.Read();
    EXPECT_TRUE(reply) << reply.error().message();
    return reply ? Json::parse(*reply) : Json();
  }

  // Waits until the server does (not) see a client with this id.
  void AwaitClient(const std::string& id, bool connected) {
    pellar::testing::Eventually([&] { return server_->HasClient(id) == connected; },
                                pellar::testing::kPatience, 2ms);
    ASSERT_EQ(server_->HasClient(id), connected);
  }

  // Holds "test.block" until the test opens it (or the tests' patience runs out), and counts
  // the ends.
  class Gate {
   public:
    void Pass() {
      const auto until = std::chrono::steady_clock::now() + pellar::testing::kPatience;
      thread::MutexLock lock(mutex_);
      while (!open_ && changed_.WaitUntil(mutex_, until)) {
      }
      ++ended_;
      changed_.NotifyAll();
    }
    void Open() {
      thread::MutexLock lock(mutex_);
      open_ = true;
      changed_.NotifyAll();
    }
    int ended() {
      thread::MutexLock lock(mutex_);
      return ended_;
    }
    void AwaitEnded(int count) {
      const auto until = std::chrono::steady_clock::now() + pellar::testing::kPatience;
      thread::MutexLock lock(mutex_);
      while (ended_ < count && changed_.WaitUntil(mutex_, until)) {
      }
    }

   private:
    thread::Mutex mutex_;
    thread::CondVar changed_;
    bool open_ GUARDED_BY(mutex_) = false;
    int ended_ GUARDED_BY(mutex_) = 0;
  };

  Gate gate_;
  std::atomic<std::chrono::milliseconds> clock_{0ms};  // the rate limit's time
  Registry registry_;                                  // outlives the server
  std::atomic<int> library_runs_{0};
  std::unique_ptr<WSServer> server_;
  std::uint16_t port_ = 0;
};

TEST_F(WSServerTest, OnlyAnEmptyOrTheOwnOriginMayConnect) {
  for (const char* origin : {"", kOrigin}) {
    auto client = WsClient::Connect(port_, {.id = "app", .origin = origin});
    EXPECT_TRUE(client) << origin << ": " << client.error().message();
  }
  for (const char* origin :
       {"http://127.0.0.1:8081", "https://127.0.0.1:8080", "HTTP://127.0.0.1:8080", "null"}) {
    auto client = WsClient::Connect(port_, {.id = "app", .origin = origin});
    ASSERT_FALSE(client) << origin;
    EXPECT_EQ(client.error().message().rfind("status 403", 0), 0u) << client.error().message();
  }
  EXPECT_EQ(testing::PlainGetStatus(port_), 400);
}

TEST_F(WSServerTest, RepliesCarryUuidCmdAndDataOrError) {
  auto client = Connect("app");
  EXPECT_EQ(Ask(*client, {{"uuid", "1"}, {"cmd", "test.echo"}, {"params", {{"a", 1}}}}),
            Json::parse(R"({"uuid":"1","cmd":"test.echo","data":{"a":1}})"));
  EXPECT_EQ(Ask(*client, {{"uuid", "2"}, {"cmd", "test.false"}}),
            Json::parse(R"({"uuid":"2","cmd":"test.false","data":false})"));
  EXPECT_EQ(Ask(*client, {{"uuid", "3"}, {"cmd", "test.none"}}),
            Json::parse(R"({"uuid":"3","cmd":"test.none"})"));
  EXPECT_EQ(Ask(*client, {{"uuid", "4"}, {"cmd", "no.such"}}),
            Json::parse(R"({"uuid":"4","cmd":"no.such","error":"unknown command no.such"})"));
  EXPECT_EQ(
      Ask(*client, {{"uuid", "5"}, {"cmd", "test.legacy"}}),
      Json::parse("{\"uuid\":\"5\",\"cmd\":\"test.legacy\",\"data\":\"Bj\xef\xbf\xbdrk.mp3\"}"));
}

// A WebSocket over a plain connection, for what only the wire shows: how a message is framed.
class WireClient {
 public:
  // The next message and the frames it came in; no frames when the connection failed first.
  struct Message {
    std::string text;
    int frames = 0;
  };

  explicit WireClient(std::uint16_t port) : raw_(port) {}

  // The upgrade to a WebSocket of the client `id`; whether it was taken.
  bool Upgrade(const std::string& id) {
    raw_.Send("GET /?id=" + id +
              " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    std::string head;
    while (!head.ends_with("\r\n\r\n")) {
      const std::string byte = raw_.Read(1);  // no further: the frames follow
      if (byte.empty()) return false;
      head += byte;
    }
    return head.starts_with("HTTP/1.1 101 ");
  }

  // Sends `text` as one masked text frame, as a client must.
  void Send(std::string_view text) {
    std::string frame = "\x81";
    const uint64_t size = text.size();
    if (size < 126) {
      frame += static_cast<char>(0x80 | size);
    } else {
      const int bytes = size <= 0xffff ? 2 : 8;
      frame += static_cast<char>(0x80 | (bytes == 2 ? 126 : 127));
      for (int i = bytes - 1; i >= 0; --i) frame += static_cast<char>(size >> (8 * i) & 0xff);
    }
    const char mask[4] = {0x1f, 0x2e, 0x3d, 0x4c};
    frame.append(mask, 4);
    for (size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
    raw_.Send(frame);
  }

  // The next data message; control frames between its frames are passed over.
  Message Read() {
    Message message;
    for (bool last = false; !last;) {
      const std::string head = raw_.Read(2);
      if (head.size() != 2 || head[1] & 0x80) return {};  // a server's frames are not masked
      const int opcode = head[0] & 0x0f;
      uint64_t size = head[1] & 0x7f;
      if (size >= 126) {
        const std::string extended = raw_.Read(size == 126 ? 2 : 8);
        size = 0;
        for (char c : extended) size = size << 8 | static_cast<unsigned char>(c);
      }
      const std::string payload = raw_.Read(size);
      if (payload.size() != size || opcode == 0x8) return {};  // cut short or closed
      if (opcode & 0x8) continue;                              // a ping or a pong
      last = head[0] & 0x80;
      message.text += payload;
      ++message.frames;
    }
    return message;
  }

 private:
  pellar::testing::RawClient raw_;
};

// A reply leaves as one frame however large, as the wire shows: cut into frames of the write
// buffer, a page of a large library cost the server a write and the page a read for each.
TEST_F(WSServerTest, ALargeReplyLeavesAsOneFrame) {
  WireClient client(port_);
  ASSERT_TRUE(client.Upgrade("app"));
  for (int rows : {1, 5000}) {
    SCOPED_TRACE(rows);
    client.Send(Json{{"uuid", "p"}, {"cmd", "test.page"}, {"params", {{"limit", rows}}}}.dump());
    const WireClient::Message reply = client.Read();
    ASSERT_NE(reply.frames, 0) << "no reply";
    const Json parsed = Json::parse(reply.text, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << reply.text.substr(0, 200);
    EXPECT_EQ(parsed["uuid"], "p");
    EXPECT_EQ(parsed["data"].size(), static_cast<size_t>(rows));
    EXPECT_GT(reply.text.size(), rows * 60u);
    EXPECT_EQ(reply.frames, 1) << reply.text.size() << " bytes";
  }
}

TEST_F(WSServerTest, ARequestWithoutUuidIsRunButNotAnswered) {
  auto client = Connect("app");
  ASSERT_TRUE(client->Send(R"({"cmd":"library.tracks"})"));
  pellar::testing::Eventually([&] { return library_runs_ != 0; }, pellar::testing::kPatience, 2ms);
  EXPECT_EQ(library_runs_, 1);
  // The next message is the reply to the next request, not one to the first.
  EXPECT_EQ(Ask(*client, {{"uuid", "x"}, {"cmd", "app.info"}})["uuid"], "x");
}

TEST_F(WSServerTest, MalformedRequestsAreAnsweredAsFarAsTheyCanBeRead) {
  auto client = Connect("app");
  ASSERT_TRUE(client->Send("not json at all {"));
  ASSERT_TRUE(client->Send(R"([1,2,3])"));
  EXPECT_EQ(Ask(*client, Json::parse(R"({"uuid":"7","cmd":5})")),
            Json::parse(R"({"uuid":"7","error":"unknown command "})"));
  EXPECT_EQ(Ask(*client, Json::parse(R"({"uuid":"8","cmd":"test.echo","params":[1]})")),
            Json::parse(R"({"uuid":"8","cmd":"test.echo","data":null})"));
}

// Valid JSON that the parser refuses: the uuid is read and answered.
TEST_F(WSServerTest, NumbersOutOfRangeAndLoneSurrogatesAreAnswered) {
  auto client = Connect("app");
  ASSERT_TRUE(client->Send(R"({"uuid":"n","cmd":"test.limit","params":{"limit":1e400}})"));
  auto reply = client->Read();
  ASSERT_TRUE(reply) << reply.error().message();
  Json parsed = Json::parse(*reply);
  EXPECT_EQ(parsed["uuid"], "n");
  EXPECT_NE(parsed.value("error", "").find("limit"), std::string::npos) << *reply;
  ASSERT_TRUE(client->Send(R"({"uuid":"s","cmd":"test.echo","params":{"s":"a\ud800"}})"));
  reply = client->Read();
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(Json::parse(*reply),
            (Json{{"uuid", "s"}, {"cmd", "test.echo"}, {"data", {{"s", "a\xef\xbf\xbd"}}}}));
}

// A list nested deeper than a request may is refused with its uuid, however deep (3000 levels
// in 6 KB), and never reaches the command or the writing of its params; one within is run.
TEST(WSServerNestingTest, RequestsNestedTooDeepAreRefused) {
  Registry registry;  // its time-out far beyond what a loaded machine takes to echo
  registry.SetCommands({std::make_shared<FunctionCommand>(
      "test", "echo", [](const Cmd& c) -> Result<Data> { return c.params; })});
  WSServer server({.registry = &registry});
  auto port = server.Listen();
  ASSERT_TRUE(port) << port.error().message();
  auto client = WsClient::Connect(*port, {.id = "app", .timeout = 30s});
  ASSERT_TRUE(client) << client.error().message();
  auto ask = [&](const std::string& text) {
    EXPECT_TRUE((*client)->Send(text));
    auto reply = (*client)->Read();
    return reply ? Json::parse(*reply) : Json(reply.error().message());
  };
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const Json refused = {{"uuid", "d"},
                        {"cmd", "test.echo"},
                        {"error", "the request nests arrays and objects deeper than 64 levels"}};
  for (int depth : {100, 3000}) {
    SCOPED_TRACE(depth);
    EXPECT_EQ(ask(R"({"uuid":"d","cmd":"test.echo","params":{"a":)" + nested(depth) + "}}"),
              refused);
  }
  // The request's object, its params and 62 lists.
  const Json within = Json::parse(R"({"a":)" + nested(62) + "}");
  EXPECT_EQ(ask(Json{{"uuid", "w"}, {"cmd", "test.echo"}, {"params", within}}.dump()),
            (Json{{"uuid", "w"}, {"cmd", "test.echo"}, {"data", within}}));
}

TEST_F(WSServerTest, ACommandOverItsTimeOutIsAnsweredAndItsLateOutcomeDropped) {
  registry_.SetTimeout(200ms);  // the held command's only way out
  auto client = Connect("app");
  // Answered while the command still runs: by the time-out, not by the command's end.
  EXPECT_EQ(Ask(*client, {{"uuid", "s"}, {"cmd", "test.block"}}),
            Json::parse(R"({"uuid":"s","cmd":"test.block","error":"context deadline exceeded"})"));
  EXPECT_EQ(gate_.ended(), 0);
  gate_.Open();
  gate_.AwaitEnded(1);
  EXPECT_EQ(Ask(*client, {{"uuid", "n"}, {"cmd", "app.info"}})["uuid"], "n");
}

TEST_F(WSServerTest, RepeatedLibraryRequestsAreRefusedWithinTheWindow) {
  auto first = Connect("app");
  Json request = {{"uuid", "1"}, {"cmd", "library.tracks"}, {"params", {{"limit", 5}}}};
  EXPECT_FALSE(Ask(*first, request).contains("error"));
  EXPECT_EQ(
      Ask(*first, request),
      Json::parse(R"({"uuid":"1","cmd":"library.tracks","error":"command rate limit exceeded"})"));
  // Other parameters, another connection, another type: run at once.
  Json other = request;
  other["params"]["limit"] = 6;
  EXPECT_FALSE(Ask(*first, other).contains("error"));
  auto second = Connect("app");
  EXPECT_FALSE(Ask(*second, request).contains("error"));
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(Ask(*first, {{"uuid", "i"}, {"cmd", "app.info"}}).contains("error"));
  // A refusal does not extend the window: it ends one window after the accepted call.
  clock_ = 250ms;
  EXPECT_TRUE(Ask(*first, request).contains("error"));
  clock_ = 300ms;
  EXPECT_FALSE(Ask(*first, request).contains("error"));
}

TEST_F(WSServerTest, AMessageOverTheReadLimitClosesWith1009) {
  auto client = Connect("app");
  // A request of exactly 10240 bytes is processed.
  std::string head = R"({"uuid":"big","cmd":"test.echo","params":{"pad":")";
  std::string tail = R"("}})";
  std::string request = head + std::string(10240 - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(request.size(), 10240u);
  ASSERT_TRUE(client->Send(request));
  auto reply = client->Read();
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(Json::parse(*reply)["uuid"], "big");

  ASSERT_TRUE(client->Send(request + " "));
  auto closed = client->Read();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "closed 1009");
  AwaitClient("app", false);
}

TEST_F(WSServerTest, MessagesForAnAbsentClientAreHeldAndDeliveredInOrder) {
  for (int i = 0; i < 5; ++i) server_->SendMessage("app", "", "player.next", Json(i), "");
  auto app = Connect("app");
  for (int i = 0; i < 5; ++i) {
    auto message = app->Read();
    ASSERT_TRUE(message) << message.error().message();
    EXPECT_EQ(Json::parse(*message), (Json{{"cmd", "player.next"}, {"data", i}}));
  }
  // Sent while connected: delivered at once. To another id: held for that one.
  server_->SendMessage("main", "", "", Json("app.exit();"), "");
  server_->SendMessage("app", "", "player.resume", std::nullopt, "");
  EXPECT_EQ(*app->Read(), R"({"cmd":"player.resume"})");
  auto main = Connect("main");
  EXPECT_EQ(*main->Read(), R"({"data":"app.exit();"})");

  // A push to a client that has gone is held for the next one.
  app->Close();
  AwaitClient("app", false);
  server_->SendMessage("app", "", "player.prev", std::nullopt, "");
  auto again = Connect("app");
  EXPECT_EQ(*again->Read(), R"({"cmd":"player.prev"})");
}

TEST_F(WSServerTest, AClientThatDoesNotReadNeverHoldsUpASender) {
  auto stuck = Connect("app");  // never reads from here on
  AwaitClient("app", true);
  constexpr int kCount = 400;  // 25 MB: far more than the socket buffers take
  std::vector<std::string> messages;
  for (int i = 0; i < kCount; ++i)
    messages.push_back(Encode("", "library.fileDownloaded",
                              Json{{"n", i}, {"p", std::string(64 * 1024, 'p')}}, ""));
  for (auto& message : messages) server_->Send("app", std::move(message));
  // Every Send returned while the stuck connection was still there: a Send that waited for
  // the client would have returned only once the write time-out had ended it.
  EXPECT_TRUE(server_->HasClient("app"));

  // The write time-out ends the stuck connection; what it had not taken is held, in order.
  AwaitClient("app", false);
  auto reader = Connect("app");
  int last = -1;
  while (last < kCount - 1) {
    auto message = reader->Read();
    ASSERT_TRUE(message) << message.error().message();
    auto at = message->find("\"n\":");
    ASSERT_NE(at, std::string::npos);
    int n = std::stoi(message->substr(at + 4));
    EXPECT_GT(n, last);
    last = n;
  }
}

TEST_F(WSServerTest, RepliesToAGoneClientAreDropped) {
  auto client = Connect("app");
  AwaitClient("app", true);  // registered after the handshake, so not yet when Connect returns
  ASSERT_TRUE(client->Send(R"({"uuid":"late","cmd":"test.block"})"));
  client.reset();  // gone before the reply
  AwaitClient("app", false);
  gate_.Open();  // its reply, the time-out's or the command's own, finds no connection
  gate_.AwaitEnded(1);
  auto next = Connect("app");
  EXPECT_EQ(Ask(*next, {{"uuid", "n"}, {"cmd", "app.info"}})["uuid"], "n");
}

// Every reply goes to the client that asked, once, from a server with the usual write time-out:
// the fixture's short one serves the test of a client that does not read.
TEST_F(WSServerTest, ConcurrentRequestsFromSeveralClients) {
  constexpr int kClients = 8, kRequests = 50;
  // Every request may be under way at once: on a loaded machine the echoes wait for a processor
  // while the clients send, and past the usual limits they would rightly be answered "busy".
  Registry registry(pellar::testing::kPatience,
                    {.per_command = kClients * kRequests, .all = kClients * kRequests});
  registry.SetCommands({std::make_shared<FunctionCommand>(
      "test", "echo", [](const Cmd& c) -> Result<Data> { return c.params; })});
  WSServer server({.allowed_origin = kOrigin, .registry = &registry});
  auto port = server.Listen();
  ASSERT_TRUE(port) << port.error().message();
  // Each client: how many distinct requests were answered to it correctly, or what failed.
  std::vector<std::future<std::string>> answered;
  for (int c = 0; c < kClients; ++c) {
    answered.push_back(std::async(std::launch::async, [port = *port, c]() -> std::string {
      auto client = WsClient::Connect(port, {.id = "c" + std::to_string(c)});
      if (!client) return client.error().message();
      for (int i = 0; i < kRequests; ++i) {
        Json request = {{"uuid", std::to_string(i)},
                        {"cmd", "test.echo"},
                        {"params", {{"client", c}, {"i", i}}}};
        if (auto sent = (*client)->Send(request.dump()); !sent) return sent.error().message();
      }
      std::set<int> seen;
      for (int i = 0; i < kRequests; ++i) {
        auto reply = (*client)->Read();
        if (!reply) return reply.error().message();
        // An error reply or a stray one names itself in the failure.
        Json parsed = Json::parse(*reply, nullptr, false);
        const Json data = parsed.is_object() ? parsed.value("data", Json()) : Json();
        int n = data.is_object() ? data.value("i", -1) : -1;
        if (n < 0 || data.value("client", -1) != c || parsed["uuid"] != std::to_string(n))
          return *reply;
        seen.insert(n);
      }
      return std::to_string(seen.size());
    }));
  }
  for (auto& f : answered) EXPECT_EQ(f.get(), std::to_string(kRequests));
}

int Count(const char* folder) {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// Samples the process's thread count until destroyed; the highest seen.
class ThreadSampler {
 public:
  ThreadSampler()
      : thread_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            int now = Count("/proc/self/task");
            int seen = max_.load();
            while (now > seen && !max_.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(1ms);  // the sampling interval
          }
        }) {}
  int max() const { return max_; }

 private:
  std::atomic<int> max_{0};
  std::jthread thread_;
};

// The log at the level Pellar writes in use (warn) for a test's scope: the "command start" and
// "command end" lines of a burst, thousands of them, would hold its requests in writes to the
// test runner's pipe, where the pool rightly takes them for requests that wait.
struct LogAsInUse {
  LogAsInUse() { log::SetLevel(log::Level::kWarn); }
  ~LogAsInUse() { log::SetLevel(log::Level::kInfo); }
};

// Requests run on a fixed pool: a burst neither starts a thread per request nor leaves
// descriptors behind, and every request is answered.
TEST(WSServerLoadTest, ABurstRunsOnTheFixedPool) {
  LogAsInUse log_as_in_use;
  constexpr int kWorkers = 4, kRequests = 2000;
  std::atomic<int> running = 0, most = 0;
  std::atomic<bool> first = true;
  Registry registry;
  registry.SetCommands(
      {std::make_shared<FunctionCommand>("test", "work", [&](const Cmd&) -> Result<Data> {
        int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // The first request holds its thread until another runs beside it: one thread may
        // keep up with 1 ms requests, so without the hold whether a second joins is luck. It
        // holds working (ready to run, not asleep), so the pool does not take it for a request
        // that waits however long the hold lasts on a loaded machine.
        if (first.exchange(false)) {
          for (auto until = std::chrono::steady_clock::now() + pellar::testing::kPatience;
               most < 2 && std::chrono::steady_clock::now() < until;)
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(1ms);  // the request's work
        --running;
        return 1;
      })});
  // No request here waits, but one that sleeps through its millisecond on a loaded machine may
  // look like one that does, and the pool would rightly grow for it: the pool is left no such
  // judgement, so what it does with working requests is all the counts show.
  WSServer server({.registry = &registry, .workers = kWorkers, .waiting_after = 1h});
  auto port = server.Listen();
  ASSERT_TRUE(port) << port.error().message();
  auto client = WsClient::Connect(*port, {.id = "app"});
  ASSERT_TRUE(client) << client.error().message();
  const int threads = Count("/proc/self/task"), descriptors = Count("/proc/self/fd");
  std::set<std::string> answered;
  {
    ThreadSampler sampler;  // one thread of the test's own
    for (int i = 0; i < kRequests; ++i)
      ASSERT_TRUE((*client)->Send(R"({"uuid":")" + std::to_string(i) + R"(","cmd":"test.work"})"));
    for (int i = 0; i < kRequests; ++i) {
      auto reply = (*client)->Read();
      ASSERT_TRUE(reply) << reply.error().message();
      answered.insert(Json::parse(*reply)["uuid"].get<std::string>());
    }
    EXPECT_LE(sampler.max(), threads + 1);  // the sampler
  }
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(kRequests));
  EXPECT_LE(most, kWorkers);
  EXPECT_GE(most, 2);
  EXPECT_LE(Count("/proc/self/fd"), descriptors);
}

// A client that sends and never reads: the server stops reading it once its replies are stuck,
// so what it holds is bounded; nothing is dropped once the client reads.
TEST(WSServerLoadTest, AClientThatNeverReadsIsHeldBackAndLosesNothing) {
  LogAsInUse log_as_in_use;
  constexpr int kRequests = 300;  // 14 kB of requests: their sending never waits
  std::atomic<int> runs = 0;
  const std::string big(256 * 1024, 'x');
  Registry registry;
  registry.SetCommands(
      {std::make_shared<FunctionCommand>("test", "big", [&](const Cmd&) -> Result<Data> {
        ++runs;
        return Json(big);
      })});
  WSServer server({.registry = &registry, .workers = 4, .max_in_flight = 16});
  auto port = server.Listen();
  ASSERT_TRUE(port) << port.error().message();
  auto client = WsClient::Connect(*port, {.id = "app"});
  ASSERT_TRUE(client) << client.error().message();
  const int threads = Count("/proc/self/task");
  for (int i = 0; i < kRequests; ++i)
    ASSERT_TRUE((*client)->Send(R"({"uuid":")" + std::to_string(i) + R"(","cmd":"test.big"})"));
  // Wait until the runs stop: the replies fill the socket buffers, then the cap holds. Only
  // time shows that they stopped: 300 ms in which no run starts.
  int last = -1;
  for (auto give_up = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < give_up;) {
    std::this_thread::sleep_for(300ms);
    if (runs == last) break;
    last = runs;
  }
  // The replies that fit the loopback socket buffers (at most 10 MB) and the 16 in flight.
  EXPECT_LT(runs, 150);
  // The held-back client keeps no thread. A run may have grown the loop meanwhile: on a loaded
  // machine one that sleeps in the kernel (for the address space, which each 256 kB reply maps)
  // is taken for one that waits and its place goes to the next. Those threads have nothing to do
  // once the runs stop, so they end after the loop's idle time (2 s).
  EXPECT_TRUE(pellar::testing::Eventually([&] { return Count("/proc/self/task") <= threads; },
                                          pellar::testing::kPatience, 10ms))
      << Count("/proc/self/task") << " threads, " << threads << " before the requests";
  std::set<std::string> answered;
  for (int i = 0; i < kRequests; ++i) {
    auto reply = (*client)->Read();
    ASSERT_TRUE(reply) << reply.error().message();
    // {"uuid":"N",...}: the uuid leads, and parsing 256 kB replies would cost the most here.
    ASSERT_EQ(reply->rfind(R"({"uuid":")", 0), 0u) << reply->substr(0, 40);
    answered.insert(reply->substr(9, reply->find('"', 9) - 9));
  }
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(kRequests));
}

// A command that hangs past its time-out is answered, and once found waiting it gives its place
// up, so other requests still run.
TEST(WSServerLoadTest, HungCommandsDoNotStarveThePool) {
  std::atomic<bool> release = false;
  Registry registry(100ms);
  registry.SetCommands(
      {std::make_shared<FunctionCommand>("test", "hang",
                                         [&](const Cmd&) -> Result<Data> {
                                           release.wait(false);
                                           return 1;
                                         }),
       std::make_shared<FunctionCommand>("test", "echo",
                                         [](const Cmd& c) -> Result<Data> { return c.params; })});
  WSServer server({.registry = &registry, .workers = 2, .waiting_after = 100ms});
  auto port = server.Listen();
  ASSERT_TRUE(port) << port.error().message();
  auto client = WsClient::Connect(*port, {.id = "app"});
  ASSERT_TRUE(client) << client.error().message();
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE((*client)->Send(R"({"uuid":"h)" + std::to_string(i) + R"(","cmd":"test.hang"})"));
  for (int i = 0; i < 2; ++i) {
    auto reply = (*client)->Read();
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(Json::parse(*reply)["error"], "context deadline exceeded");
  }
  // Both places were taken by the hung runs, which gave them up. The echo has the tests'
  // patience: its run is real work, which a loaded machine may take long to do.
  registry.SetTimeout(pellar::testing::kPatience);
  ASSERT_TRUE((*client)->Send(R"({"uuid":"e","cmd":"test.echo","params":{"a":1}})"));
  auto reply = (*client)->Read();
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(Json::parse(*reply)["data"], (Json{{"a", 1}}));
  release = true;
  release.notify_all();
}

// Commands that hold threads until released, and how many are running or have ended.
struct Blocker {
  std::atomic<bool> release = false;
  std::atomic<int> running = 0, ended = 0;
  std::shared_ptr<FunctionCommand> Command() {
    return std::make_shared<FunctionCommand>("test", "block", [this](const Cmd&) -> Result<Data> {
      ++running;
      release.wait(false);
      --running;
      ++ended;
      return 1;
    });
  }
  void Release() {
    release = true;
    release.notify_all();
  }
  // Registers the command beside "test.echo", which answers its parameters.
  void RegisterWithEcho(Registry& registry) {
    registry.SetCommands({Command(), std::make_shared<FunctionCommand>(
                                         "test", "echo", [](const Cmd& cmd) -> Result<Data> {
                                           return cmd.params;
                                         })});
  }
  // Waits up to 10 s until `n` are running.
  bool AwaitRunning(int n) const {
    return pellar::testing::Eventually([&] { return running >= n; }, pellar::testing::kPatience,
                                       1ms);
  }
};

// Commands that block hold their threads, yet another client is answered and pushed to: by a
// free place, or by one that a request found waiting gave up.
TEST(WSServerLoadTest, BlockingCommandsDoNotStallOtherClients) {
  struct Case {
    const char* name;
    std::size_t workers;
    int blocking;
    std::chrono::milliseconds waiting_after;
  } cases[] = {
      {"a free thread joins", 2, 1, 1h},
      {"every place taken by a waiting request", 2, 2, 50ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Blocker blocker;
    Registry registry;
    blocker.RegisterWithEcho(registry);
    WSServer server(
        {.registry = &registry, .workers = c.workers, .waiting_after = c.waiting_after});
    auto port = server.Listen();
    ASSERT_TRUE(port) << port.error().message();
    auto blocked = WsClient::Connect(*port, {.id = "blocked"});
    auto other = WsClient::Connect(*port, {.id = "other"});
    ASSERT_TRUE(blocked && other);
    for (int i = 0; i < c.blocking; ++i)
      ASSERT_TRUE(
          (*blocked)->Send(R"({"uuid":"b)" + std::to_string(i) + R"(","cmd":"test.block"})"));
    ASSERT_TRUE(blocker.AwaitRunning(c.blocking));
    server.SendMessage("other", "", "player.next", std::nullopt, "");
    EXPECT_EQ(*(*other)->Read(), R"({"cmd":"player.next"})");
    ASSERT_TRUE((*other)->Send(R"({"uuid":"e","cmd":"test.echo","params":{"a":1}})"));
    auto reply = (*other)->Read();
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(Json::parse(*reply)["data"], (Json{{"a", 1}}));
    EXPECT_EQ(blocker.running, c.blocking);  // still held meanwhile
    blocker.Release();
    for (int i = 0; i < c.blocking; ++i) {
      auto answer = (*blocked)->Read();
      ASSERT_TRUE(answer) << answer.error().message();
      EXPECT_EQ(Json::parse(*answer)["data"], 1);
    }
  }
}

// A hundred requests that wait on a service hold up no other request, on their connection or
// another, nor a new connection; each connection still has only so many of them at once.
TEST(WSServerLoadTest, AHundredWaitingRequestsHoldUpNothingElse) {
  struct Case {
    std::size_t max_in_flight;
    int at_once;  // of the waiting requests
  } cases[] = {{128, 100}, {16, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_in_flight);
    Blocker blocker;
    Registry registry;
    blocker.RegisterWithEcho(registry);
    WSServer server({.registry = &registry,
                     .workers = 2,
                     .waiting_after = 20ms,
                     .max_in_flight = c.max_in_flight});
    auto port = server.Listen();
    ASSERT_TRUE(port) << port.error().message();
    auto waiting = WsClient::Connect(*port, {.id = "app"});
    ASSERT_TRUE(waiting) << waiting.error().message();
    for (int i = 0; i < 100; ++i)
      ASSERT_TRUE(
          (*waiting)->Send(R"({"uuid":"b)" + std::to_string(i) + R"(","cmd":"test.block"})"));
    ASSERT_TRUE(blocker.AwaitRunning(c.at_once));
    auto echo = [](WsClient& client) {
      EXPECT_TRUE(client.Send(R"({"uuid":"e","cmd":"test.echo","params":{"a":1}})"));
      auto reply = client.Read();
      return reply ? Json::parse(*reply) : Json(reply.error().message());
    };
    const Json answer = {{"uuid", "e"}, {"cmd", "test.echo"}, {"data", {{"a", 1}}}};
    // Behind a hundred on the same connection; else back-pressure holds it with the rest.
    if (c.at_once == 100) {
      EXPECT_EQ(echo(**waiting), answer);
    }
    auto other = WsClient::Connect(*port, {.id = "other"});
    ASSERT_TRUE(other) << other.error().message();
    EXPECT_EQ(echo(**other), answer);
    server.SendMessage("other", "", "player.next", std::nullopt, "");
    EXPECT_EQ(*(*other)->Read(), R"({"cmd":"player.next"})");
    EXPECT_EQ(blocker.running, c.at_once);  // still held meanwhile, and no more
    blocker.Release();
    std::set<std::string> answered;
    for (int i = 0; i < 100; ++i) {
      auto reply = (*waiting)->Read();
      ASSERT_TRUE(reply) << reply.error().message();
      answered.insert(Json::parse(*reply)["uuid"].get<std::string>());
    }
    EXPECT_EQ(answered.size(), 100u);  // every one, once
  }
}

// A thousand requests on ten connections wait on a service that never answers: those beyond
// the registry's limit are answered "busy" at once, so the threads stay bounded and another
// client is still answered; the held ones are answered once released.
TEST(WSServerLoadTest, AThousandWaitingRequestsAreBoundedAndTheOthersAnswered) {
  constexpr int kConnections = 10, kEach = 100;
  const std::size_t held = Registry::Limits{}.per_command;
  Blocker blocker;
  Registry registry(1h);  // the held ones are answered by their release, never a time-out
  blocker.RegisterWithEcho(registry);
  WSServer server({.registry = &registry, .workers = 2, .waiting_after = 20ms});
  auto port = server.Listen();
  ASSERT_TRUE(port) << port.error().message();
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int c = 0; c < kConnections; ++c) {
    auto client = WsClient::Connect(*port, {.id = "app", .timeout = 60s});
    ASSERT_TRUE(client) << client.error().message();
    for (int i = 0; i < kEach; ++i)
      ASSERT_TRUE((*client)->Send(
          Json{{"uuid", std::to_string(c * kEach + i)}, {"cmd", "test.block"}}.dump()));
    clients.push_back(std::move(*client));
  }
  thread::Mutex mutex;
  std::map<std::string, Json> replies;  // by uuid
  std::vector<std::thread> readers;
  for (auto& client : clients)
    readers.emplace_back([&client, &mutex, &replies] {
      for (int i = 0; i < kEach; ++i) {
        auto reply = client->Read();
        if (!reply) return ADD_FAILURE() << reply.error().message();
        Json message = Json::parse(*reply);
        thread::MutexLock lock(mutex);
        EXPECT_TRUE(replies.emplace(message.value("uuid", ""), message).second) << *reply;
      }
    });
  auto busy = [&] {
    thread::MutexLock lock(mutex);
    return std::count_if(replies.begin(), replies.end(), [](const auto& reply) {
      return reply.second.value("error", "").starts_with("busy: ");
    });
  };
  const auto excess = static_cast<std::ptrdiff_t>(kConnections * kEach - held);
  EXPECT_TRUE(pellar::testing::Eventually([&] { return busy() == excess; }, 60s)) << busy();
  EXPECT_EQ(blocker.running, static_cast<int>(held));

  auto monitor = WsClient::Connect(*port, {.id = "monitor", .timeout = 60s});
  ASSERT_TRUE(monitor) << monitor.error().message();
  ASSERT_TRUE((*monitor)->Send(R"({"uuid":"e","cmd":"test.echo","params":{"a":1}})"));
  auto echo = (*monitor)->Read();
  ASSERT_TRUE(echo) << echo.error().message();
  EXPECT_EQ(Json::parse(*echo), (Json{{"uuid", "e"}, {"cmd", "test.echo"}, {"data", {{"a", 1}}}}));
  EXPECT_EQ(blocker.running, static_cast<int>(held));  // still held meanwhile, and no more
  {
    thread::MutexLock lock(mutex);
    ASSERT_FALSE(replies.empty());  // the busy ones only, so far
    EXPECT_EQ(replies.begin()->second.value("error", ""),
              "busy: " + std::to_string(held) +
                  " test.block requests are under way, try again "
                  "later");
  }

  blocker.Release();
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(replies.size(), static_cast<std::size_t>(kConnections * kEach));
  EXPECT_EQ(busy(), excess);
  EXPECT_EQ(blocker.ended, static_cast<int>(held));
}

// A command that pushes to its own client, then returns: on one connection the push always
// comes before the reply, and no message is torn by another's write.
TEST(WSServerLoadTest, APushMadeByACommandArrivesBeforeItsReply) {
  constexpr int kRequests = 300;
  Registry registry;
  WSServer* server_of_commands = nullptr;
  registry.SetCommands(
      {std::make_shared<FunctionCommand>("test", "push", [&](const Cmd& c) -> Result<Data> {
        server_of_commands->SendMessage("app", "", "test.pushed", c.params, "");
        return c.params;
      })});
  WSServer server({.registry = &registry, .workers = 4});
  server_of_commands = &server;
  auto port = server.Listen();
  ASSERT_TRUE(port) << port.error().message();
  auto client = WsClient::Connect(*port, {.id = "app"});
  ASSERT_TRUE(client) << client.error().message();
  for (int i = 0; i < kRequests; ++i)
    ASSERT_TRUE((*client)->Send(
        Json{{"uuid", std::to_string(i)}, {"cmd", "test.push"}, {"params", {{"n", i}}}}.dump()));
  std::set<int> pushed, answered;
  for (int i = 0; i < 2 * kRequests; ++i) {
    auto message = (*client)->Read();
    ASSERT_TRUE(message) << message.error().message();
    Json parsed = Json::parse(*message, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << *message;
    int n = parsed["data"].value("n", -1);
    if (parsed.contains("uuid")) {
      EXPECT_TRUE(pushed.contains(n)) << "reply before its push: " << *message;
      answered.insert(n);
    } else {
      EXPECT_EQ(parsed["cmd"], "test.pushed");
      pushed.insert(n);
    }
  }
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(kRequests));
  EXPECT_EQ(pushed.size(), static_cast<std::size_t>(kRequests));
}

// Destroying the server while commands hold every thread and one more waits: the destruction
// waits for the running ones, on a loop of the server's own or a shared one, and closes the
// client; the one that waited, its client gone, is dropped unrun.
TEST(WSServerLoadTest, DestructionWaitsForTheRequestsInFlight) {
  for (bool shared_loop : {false, true}) {
    SCOPED_TRACE(shared_loop ? "shared loop" : "own loop");
    Blocker blocker;
    Registry registry;
    registry.SetCommands({blocker.Command()});
    // No request counts as waiting: two run, the third waits for a place.
    event_loop::EventLoop::Options threads{.threads = 2, .waiting_after = 1h};
    std::optional<event_loop::EventLoop> loop;
    if (shared_loop) loop.emplace(threads);
    auto server = std::make_unique<WSServer>(ServerOptions{.registry = &registry,
                                                           .loop = loop ? &*loop : nullptr,
                                                           .workers = threads.threads,
                                                           .waiting_after = threads.waiting_after});
    auto port = server->Listen();
    ASSERT_TRUE(port) << port.error().message();
    auto client = WsClient::Connect(*port, {.id = "app"});
    ASSERT_TRUE(client) << client.error().message();
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE((*client)->Send(R"({"uuid":")" + std::to_string(i) + R"(","cmd":"test.block"})"));
    ASSERT_TRUE(blocker.AwaitRunning(2));
    auto destroyed = std::async(std::launch::async, [&] { server.reset(); });
    // Closed while the commands still hold their threads, before any reply.
    EXPECT_FALSE((*client)->Read());
    EXPECT_EQ(destroyed.wait_for(200ms), std::future_status::timeout);
    blocker.Release();
    ASSERT_EQ(destroyed.wait_for(pellar::testing::kPatience), std::future_status::ready);
    EXPECT_EQ(blocker.ended, 2);
  }
}

}  // namespace
}  // namespace pellar::rpc
