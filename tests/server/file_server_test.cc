#include "server/file_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <filesystem>
#include <limits>
#include <thread>

#include "efs/efs.h"
#include "lib/event_loop/event_loop.h"
#include "lib/log/log.h"
#include "testing/eventually.h"
#include "testing/http_get.h"
#include "testing/raw_client.h"

namespace pellar::server {
namespace {

namespace http = boost::beast::http;
using testing::HttpGet;
using testing::RawClient;

using namespace std::chrono_literals;
using boost::asio::ip::tcp;

class FileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = RunFileServer(loop_);
    ASSERT_TRUE(started) << started.error().message();
    server_ = std::move(*started);
  }
  uint16_t port() const { return server_->Port(); }
  event_loop::EventLoop loop_;  // outlives the server
  std::unique_ptr<HttpServer> server_;
};

int ThreadCount() {
  return static_cast<int>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

TEST_F(FileServerTest, ServesTheBuiltInIndexAtTheRootAndOnlyOnLoopback) {
  EXPECT_EQ(server_->Address(), "127.0.0.1:" + std::to_string(port()));
  auto r = HttpGet(port(), "/");
  EXPECT_EQ(r.result(), http::status::ok);
  EXPECT_EQ(r[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(r.body(), *efs::ReadFile("index.html"));
}

TEST_F(FileServerTest, AnswersPathsAsAStaticFileServerDoes) {
  struct Case {
    std::string target;
    http::status status;
    std::string location_or_type;
  };
  const Case cases[] = {
      {"/app.js", http::status::ok, "text/javascript; charset=utf-8"},
      {"/app.css", http::status::ok, "text/css; charset=utf-8"},
      {"/%61pp.js", http::status::ok, "text/javascript; charset=utf-8"},
      {"/x/../app.js", http::status::ok, "text/javascript; charset=utf-8"},
      {"/static%5C..%5Capp.js", http::status::ok, "text/javascript; charset=utf-8"},
      {"/no-such-file.js", http::status::not_found, "text/plain; charset=utf-8"},
      {"/../../etc/passwd", http::status::not_found, "text/plain; charset=utf-8"},
      {"/index.html", http::status::moved_permanently, "./"},
      {"/index.html?ws=1", http::status::moved_permanently, "./?ws=1"},
      {"/app.js/", http::status::moved_permanently, "../app.js"},
  };
  for (const auto& c : cases) {
    auto r = HttpGet(port(), c.target);
    EXPECT_EQ(r.result(), c.status) << c.target;
    auto header = c.status == http::status::moved_permanently ? http::field::location
                                                              : http::field::content_type;
    EXPECT_EQ(r[header], c.location_or_type) << c.target;
  }
  EXPECT_EQ(HttpGet(port(), "/no-such-file.js").body(), "404 page not found\n");
}

TEST_F(FileServerTest, RangedConditionalAndHeadRequests) {
  std::string js(*efs::ReadFile("app.js"));
  auto part = HttpGet(port(), "/app.js", {{http::field::range, "bytes=2-11"}});
  EXPECT_EQ(part.result(), http::status::partial_content);
  EXPECT_EQ(part.body(), js.substr(2, 10));
  EXPECT_EQ(part[http::field::content_range], "bytes 2-11/" + std::to_string(js.size()));
  auto tail = HttpGet(port(), "/app.js", {{http::field::range, "bytes=-5"}});
  EXPECT_EQ(tail.body(), js.substr(js.size() - 5));
  auto outside = HttpGet(port(), "/app.js", {{http::field::range, "bytes=999999-"}});
  EXPECT_EQ(outside.result(), http::status::range_not_satisfiable);

  auto full = HttpGet(port(), "/app.js");
  std::string etag(full[http::field::etag]);
  ASSERT_FALSE(etag.empty());
  auto cached = HttpGet(port(), "/app.js", {{http::field::if_none_match, etag}});
  EXPECT_EQ(cached.result(), http::status::not_modified);
  EXPECT_TRUE(cached.body().empty());
  auto stale_range = HttpGet(port(), "/app.js",
                             {{http::field::range, "bytes=0-1"}, {http::field::if_range, "\"x\""}});
  EXPECT_EQ(stale_range.result(), http::status::ok);
  EXPECT_EQ(stale_range.body(), js);

  auto head = HttpGet(port(), "/app.js", {}, http::verb::head);
  EXPECT_EQ(head.result(), http::status::ok);
  EXPECT_EQ(head[http::field::content_length], std::to_string(js.size()));
}

// A request that asks for the connection to close is answered and the connection closed,
// whether it asked for the body or the header only.
TEST_F(FileServerTest, ARequestWithConnectionCloseIsAnsweredAndClosed) {
  for (const char* method : {"GET", "HEAD"}) {
    SCOPED_TRACE(method);
    RawClient client(port());
    client.Send(std::string(method) +
                " /app.js HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    bool closed = false;
    std::string answer = client.ReadToEnd(closed);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(closed);  // by the server, not a time-out of the read
  }
}

TEST_F(FileServerTest, ShutdownEndsOpenConnections) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket idle(io);
  idle.connect({boost::asio::ip::address_v4::loopback(), port()});
  server_->Shutdown();  // returns although a connection is open and idle
  boost::system::error_code ec;
  char byte;
  idle.read_some(boost::asio::buffer(&byte, 1), ec);
  EXPECT_TRUE(ec);
}

// Without a loop given, the server runs one of its own and ends it with itself.
TEST(OwnLoopServerTest, ServesAndEndsItsLoop) {
  const int before = ThreadCount();
  {
    auto server = HttpServer::Listen(0, ServeBuiltInFile);
    ASSERT_TRUE(server) << server.error().message();
    (*server)->Serve(nullptr);
    EXPECT_EQ(HttpGet((*server)->Port(), "/").result(), http::status::ok);
  }
  EXPECT_EQ(ThreadCount(), before);
}

// A server with short, injected time-outs and a small cap.
class LimitedServerTest : public ::testing::Test {
 protected:
  void Start(HttpServer::Options options) {
    auto started = HttpServer::Listen(loop_, 0, ServeBuiltInFile, options);
    ASSERT_TRUE(started) << started.error().message();
    server_ = std::move(*started);
    server_->Serve(nullptr);
  }
  uint16_t port() const { return server_->Port(); }
  event_loop::EventLoop loop_;
  std::unique_ptr<HttpServer> server_;
};

TEST_F(LimitedServerTest, SilentAndHalfSentRequestsAreClosedAfterTheHeaderTimeOut) {
  Start({.header_timeout = 200ms});
  RawClient silent(port()), half(port());
  half.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Ag");
  EXPECT_TRUE(silent.ClosedByServer());
  EXPECT_TRUE(half.ClosedByServer());
  EXPECT_EQ(testing::HttpGet(port(), "/").result(), http::status::ok);
}

TEST_F(LimitedServerTest, AnIdleKeepAliveConnectionIsClosedAfterTheIdleTimeOut) {
  Start({.header_timeout = 10s, .idle_timeout = 200ms});
  RawClient client(port());
  client.Send("GET /app.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  bool closed = false;
  std::string answer = client.ReadToEnd(closed);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_TRUE(closed);  // by the server, not a time-out of the read
}

TEST_F(LimitedServerTest, ConnectionsOverTheCapWaitUntilOneCloses) {
  Start({.max_connections = 2});
  auto first = std::make_unique<RawClient>(port());
  RawClient second(port());
  RawClient waiting(port(), 300ms);
  waiting.Send("GET /app.js HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  bool closed = false;
  EXPECT_EQ(waiting.ReadToEnd(closed), "");  // not served while two are open
  EXPECT_FALSE(closed);
  first.reset();
  waiting.SetTimeout(10s);
  std::string answer = waiting.ReadToEnd(closed);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
}

TEST_F(LimitedServerTest, OpenConnectionsTakeNoThreadEach) {
  Start({});
  const int before = ThreadCount();
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<RawClient>(port()));
  EXPECT_EQ(testing::HttpGet(port(), "/").result(), http::status::ok);  // all accepted by now
  EXPECT_LE(ThreadCount(), before);
}

// Out of descriptors, accepting fails; once descriptors are free again the server accepts and
// answers. Run in a child process (re-executed, so no thread of this one is copied) whose
// descriptor limit is low.
//
// Kept to the release build: the undefined-behaviour sanitizer's check of a dynamic type opens
// a pipe (to learn whether the object's memory can be read) whenever its small cache of checked
// types misses, and entries are evicted by whatever else runs, so no warming up before the table
// is filled makes sure it never needs one; with none free it reports a fault that is not there.
#if defined(__has_feature)
#if __has_feature(undefined_behavior_sanitizer)
#define PELLAR_DYNAMIC_TYPES_CHECKED
#endif
#endif
#ifndef PELLAR_DYNAMIC_TYPES_CHECKED
TEST(FileServerDescriptorsTest, AcceptRecoversAfterRunningOutOfDescriptors) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto child = [] {
    event_loop::EventLoop loop;
    auto server = HttpServer::Listen(loop, 0, ServeBuiltInFile, {.accept_retry = 20ms});
    if (!server) _exit(10);
    std::atomic<int> failures = 0;
    (*server)->Serve([&](const std::string&) { ++failures; });
    // Counted without throwing: the table may be full (then as many as the limit allows).
    auto open_descriptors = [] {
      int n = 0;
      std::error_code ec;
      for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
           it.increment(ec))
        ++n;
      return ec ? std::numeric_limits<int>::max() : n;
    };
    // Meet the paths below while descriptors are still free: a connection served and ended,
    // twice, so that the first one's end has run to its last step on the loop's thread; a
    // strand let go here; a line logged, as the failed accept is.
    const int idle = open_descriptors();
    for (int round = 0; round < 2; ++round) {
      if (testing::HttpGet((*server)->Port(), "/").result() != http::status::ok) _exit(16);
      if (!testing::Eventually([&] { return open_descriptors() <= idle; },
                               pellar::testing::kPatience, 1ms))
        _exit(17);
    }
    (void)loop.MakeStrand();
    (void)boost::system::error_code(EMFILE, boost::system::system_category()).message();
    log::Error("a line as the accept error's, written while descriptors are free");
    const int open = open_descriptors();
    rlimit limit{static_cast<rlim_t>(open + 16), static_cast<rlim_t>(open + 16)};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(11);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons((*server)->Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connect until no descriptor is left; then free one for a further connection, which
    // the server cannot accept, until it has failed to.
    std::vector<int> clients;
    for (auto give_up = std::chrono::steady_clock::now() + 10s; failures == 0;) {
      if (std::chrono::steady_clock::now() > give_up) _exit(12);
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) {
        if (clients.empty()) _exit(13);
        ::close(clients.back());
        clients.pop_back();
        // The pace of the loop itself: the server's accept may take the freed descriptor.
        std::this_thread::sleep_for(5ms);
        continue;
      }
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(14);
      clients.push_back(fd);
    }
    for (int fd : clients) ::close(fd);
    // The server takes the connections that waited, each for a moment: the client's own
    // socket finds a free descriptor once it has closed them.
    if (!testing::Eventually([&] { return open_descriptors() <= open; }, pellar::testing::kPatience,
                             1ms))
      _exit(18);
    auto answer = testing::HttpGet((*server)->Port(), "/");
    _exit(answer.result() == http::status::ok ? 0 : 15);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace pellar::server
