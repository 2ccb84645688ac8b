#include "server/file_server.h"

#include <gtest/gtest.h>

#include "efs/efs.h"
#include "testing/http_get.h"

namespace pellar::server {
namespace {

namespace http = boost::beast::http;
using testing::HttpGet;

class FileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = RunFileServer();
    ASSERT_TRUE(started) << started.error().message();
    server_ = std::move(*started);
  }
  uint16_t port() const { return server_->Port(); }
  std::unique_ptr<HttpServer> server_;
};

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

}  // namespace
}  // namespace pellar::server
