/*
 * Tests the curl Client against an in-process fake HTTP server, which Answer drives with fixed
 * content, redirects, a 404 and an echo. It covers request methods and ranges, connection reuse,
 * scheme limits, streaming to a sink, body limits and injected faults. It also covers cancellation
 * and time-outs, the error codes for refused connections and unresolvable names, and trust from
 * PEM text and CA files. The last tests cover one client across threads and loading the library
 * table. The fixture starts a fresh server for each test and builds URLs from its url().
 */
#include "lib/curl/client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "fakes/http_server.h"
#include "fakes/test_certificates.h"
#include "lib/curl/library.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "testing/unresolvable_name.h"

namespace pellar::curl {
namespace {

using namespace std::chrono_literals;
using fakes::HttpFault;
using fakes::HttpReply;
using fakes::HttpRequest;

// kContent is 20 bytes, which sets the Content-Length of 20, the /20 in range answers and the
// max_body limits of 19 and 20 below.
const std::string kContent = "0123456789abcdefghij";

// Echoes what it was sent, serves kContent at /file and redirects /moved to /file.
HttpReply Answer(const HttpRequest& r) {
  if (r.Path() == "/file") return fakes::ServeContent(r, kContent, "text/plain");
  if (r.Path() == "/moved") return {.status = 302, .headers = {{"Location", "/file"}}};
  if (r.Path() == "/elsewhere") return {.status = 302, .headers = {{"Location", "ftp://x/"}}};
  if (r.Path() == "/missing") return {.status = 404, .body = "no such thing"};
  // Any other path echoes the request body and reports its method and Content-Type in headers, so
  // a test can check what was sent.
  return {.headers = {{"X-Method", r.method}, {"X-Type", r.Header("Content-Type")}},
          .body = r.body};
}

class CurlClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = fakes::HttpServer::Start();
    ASSERT_TRUE(s) << s.error().message();
    server_ = std::move(*s);
    server_->Handle(Answer);
  }
  // The request is taken by value so the URL is set on a copy; every call uses a Background
  // context.
  Result<Response> Get(std::string path, Request r = {}) const {
    r.url = server_->url() + path;
    return client_.Do(Context::Background(), r);
  }

  std::unique_ptr<fakes::HttpServer> server_;
  Client client_;
};

TEST_F(CurlClientTest, AnswersRequestsOfEveryShape) {
  struct Case {
    std::string name, path;
    Request request;
    long status;
    std::string body, header, value;
  } cases[] = {
      {"get", "/file", {}, 200, kContent, "Content-Type", "text/plain"},
      {"post echoes",
       "/echo",
       {.method = "POST", .headers = {{"Content-Type", "application/json"}}, .body = "{\"a\":1}"},
       200,
       "{\"a\":1}",
       "X-Type",
       "application/json"},
      {"empty post", "/echo", {.method = "POST"}, 200, "", "X-Method", "POST"},
      {"put", "/echo", {.method = "PUT", .body = "x"}, 200, "x", "X-Method", "PUT"},
      {"head", "/file", {.method = "HEAD"}, 200, "", "Content-Length", "20"},
      {"range", "/file", {.range = Range{2, 5}}, 206, "2345", "Content-Range", "bytes 2-5/20"},
      {"open range", "/file", {.range = Range{18}}, 206, "ij", "Content-Range", "bytes 18-19/20"},
      {"range past the end", "/file", {.range = Range{20}}, 416, "", "Content-Range", "bytes */20"},
      {"redirect followed", "/moved", {}, 200, kContent, "Accept-Ranges", "bytes"},
      {"redirect kept", "/moved", {.follow_redirects = false}, 302, "", "Location", "/file"},
      {"error status is an answer", "/missing", {}, 404, "no such thing", "Content-Length", "13"},
  };
  for (const auto& c : cases) {
    auto r = Get(c.path, c.request);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_EQ(r->body, c.body) << c.name;
    EXPECT_EQ(r->Header(c.header), c.value) << c.name;
  }
  // StatusText joins the code and its reason, and after a followed redirect url holds the final
  // address.
  EXPECT_EQ(Get("/missing")->StatusText(), "404 Not Found");
  EXPECT_EQ(Get("/moved")->url, server_->url() + "/file");
}

TEST_F(CurlClientTest, ReusesOneConnectionForRequestsInTurn) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Get("/file"));
  EXPECT_EQ(server_->connections_accepted(), 1);
}

TEST_F(CurlClientTest, SpeaksOnlyHttpAndHttps) {
  auto redirected = Get("/elsewhere");
  ASSERT_FALSE(redirected);
  // A redirect to ftp fails with kInvalidArgument, as do direct requests for file, ftp and gopher
  // URLs.
  EXPECT_TRUE(redirected.error().is(ErrorCode::kInvalidArgument)) << redirected.error().message();
  for (std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://127.0.0.1/"}) {
    auto r = client_.Do(Context::Background(), {.url = url});
    ASSERT_FALSE(r) << url;
    EXPECT_TRUE(r.error().is(ErrorCode::kInvalidArgument)) << url << ": " << r.error().message();
  }
}

TEST_F(CurlClientTest, StreamsSuccessfulBodiesToTheSinkAndKeepsErrorBodies) {
  std::string streamed;
  long head_status = 0;
  // on_head receives the status before the body. With a sink set, a 200 body goes to the sink and
  // Response body stays empty. The 404 body is kept in Response body and the sink gets nothing.
  Request r{.on_head = [&](const Response& head) -> Status {
              head_status = head.status;
              return {};
            },
            .sink = [&](std::string_view bytes) -> Status {
              streamed.append(bytes);
              return {};
            }};
  auto ok = Get("/file", r);
  ASSERT_TRUE(ok);
  EXPECT_EQ(streamed, kContent);
  EXPECT_EQ(ok->body, "");
  EXPECT_EQ(head_status, 200);

  streamed.clear();
  auto missing = Get("/missing", r);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->body, "no such thing");
  EXPECT_EQ(streamed, "");
  EXPECT_EQ(head_status, 404);
}

TEST_F(CurlClientTest, ErrorsOfTheSinkAndOfTheHeadEndTheTransfer) {
  // The error returned by the sink or by on_head becomes the request's error with its message
  // unchanged.
  auto sink = Get("/file", {.sink = [](std::string_view) -> Status { return Fail("disk full"); }});
  ASSERT_FALSE(sink);
  EXPECT_EQ(sink.error().message(), "disk full");
  auto head = Get("/file", {.method = "HEAD",
                            .on_head = [](const Response&) -> Status { return Fail("not 206"); }});
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().message(), "not 206");
  EXPECT_TRUE(Get("/file")) << "the handle is reusable after an aborted transfer";
}

TEST_F(CurlClientTest, RefusesBodiesAboveTheLimit) {
  // A max_body of 19 is one byte short of kContent and fails, while 20 succeeds. The small client
  // shows that a limit set in ClientOptions also stops the transfer when the request sets none.
  auto r = Get("/file", {.max_body = 19});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "response body larger than 19 bytes");
  EXPECT_TRUE(Get("/file", {.max_body = 20}));
  Client small({.max_body = 4});
  EXPECT_FALSE(small.Do(Context::Background(), {.url = server_->url() + "/file"}));
}

TEST_F(CurlClientTest, FailsOnABodyCutShortAndOnADroppedConnection) {
  // Each fault applies to one request, so the third request succeeds.
  server_->Inject({.kind = HttpFault::Kind::kCutBody, .piece = 5, .times = 1});
  EXPECT_FALSE(Get("/file"));
  server_->Inject({.kind = HttpFault::Kind::kDrop, .times = 1});
  EXPECT_FALSE(Get("/file"));
  EXPECT_TRUE(Get("/file"));
}

TEST_F(CurlClientTest, CancellationAndTimeOutsEndASlowTransfer) {
  // Each piece of the body is delayed 30s. Cancellation, the request's own timeout and the context
  // deadline each end the transfer with their own code, and the 20s check shows that none waited
  // out the slow body.
  server_->Inject({.kind = HttpFault::Kind::kSlowBody, .delay = 30s});
  Context ctx = Context::WithCancel(Context::Background());
  std::thread canceller([&] {
    // Once the request is in, so that it is the transfer that ends.
    testing::Eventually([&] { return !server_->requests().empty(); });
    ctx.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto canceled = client_.Do(ctx, {.url = server_->url() + "/file"});
  canceller.join();
  ASSERT_FALSE(canceled);
  EXPECT_TRUE(canceled.error().is(ErrorCode::kCanceled));

  auto timed_out = Get("/file", {.timeout = 100ms});
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().is(ErrorCode::kDeadlineExceeded)) << timed_out.error().message();

  auto past_deadline = client_.Do(Context::WithTimeout(Context::Background(), 100ms),
                                  {.url = server_->url() + "/file"});
  ASSERT_FALSE(past_deadline);
  EXPECT_TRUE(past_deadline.error().is(ErrorCode::kDeadlineExceeded));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "not the slow body's pace";

  Context done = Context::WithCancel(Context::Background());
  // A context canceled before Do is called fails the request.
  done.Cancel();
  EXPECT_FALSE(client_.Do(done, {.url = server_->url()}));
}

TEST_F(CurlClientTest, ABodyThatStallsLongerThanTheIdleTimeOutEnds) {
  // Three bytes three seconds apart: each pause outlasts the idle limit of one second, while
  // the whole body would come within ten.
  server_->Inject({.kind = HttpFault::Kind::kSlowBody, .delay = 3s, .piece = 1});
  // The range asks for three bytes, sent one byte per piece, three seconds apart.
  auto stalled = Get("/file", {.range = Range{0, 2}, .idle_timeout = 1s});
  ASSERT_FALSE(stalled) << "the whole body came: " << stalled->body;
  EXPECT_TRUE(stalled.error().is(ErrorCode::kDeadlineExceeded)) << stalled.error().message();
}

TEST_F(CurlClientTest, ConnectionFailuresCanBeRetriedNameFailuresNot) {
  auto port = fakes::RefusingPort::Open();
  ASSERT_TRUE(port);
  // A refused connection gives kUnknown, while the unresolvable name below gives kNotFound.
  auto refused = client_.Do(Context::Background(), {.url = "http://" + port->host() + "/"});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorCode::kUnknown)) << refused.error().message();
  auto unresolved =
      client_.Do(Context::Background(), {.url = "http://" + testing::UnresolvableName() + "/"});
  ASSERT_FALSE(unresolved);
  EXPECT_TRUE(unresolved.error().is(ErrorCode::kNotFound)) << unresolved.error().message();
}

// Options for a client of the TLS stand-in: curl's connect time-out also bounds the handshake,
// which the stand-in in this process answers late on a loaded machine.
ClientOptions OfTlsStandIn(ClientOptions options) {
  options.connect_timeout = pellar::testing::kPatience;
  return options;
}

TEST(CurlTlsTest, TrustsOnlyTheGivenAuthority) {
  auto server = fakes::HttpServer::Start({.tls = true});
  ASSERT_TRUE(server);
  (*server)->Handle(Answer);
  const std::string url = (*server)->url() + "/file";
  // This client trusts only the shared test authority, given as PEM text. The client with default
  // options rejects the server with kInvalidArgument, and one given a different authority also
  // fails.
  Client trusting(OfTlsStandIn({.ca_pem = fakes::SharedTestCertificates().ca_pem}));
  auto ok = trusting.Do(Context::Background(), {.url = url});
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->body, kContent);

  Client system_roots(OfTlsStandIn({}));
  auto untrusted = system_roots.Do(Context::Background(), {.url = url});
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().is(ErrorCode::kInvalidArgument)) << untrusted.error().message();

  auto other = fakes::MakeTestCertificates();
  ASSERT_TRUE(other);
  Client stranger(OfTlsStandIn({.ca_pem = other->ca_pem}));
  EXPECT_FALSE(stranger.Do(Context::Background(), {.url = url}));
}

TEST(CurlTlsTest, TheCAFileAndTheGivenPemAreBothTrusted) {
  auto server = fakes::HttpServer::Start({.tls = true});
  ASSERT_TRUE(server);
  (*server)->Handle(Answer);
  const std::string url = (*server)->url() + "/file";
  auto other = fakes::MakeTestCertificates();
  ASSERT_TRUE(other);
  testing::TempDir dir;
  const std::string ours = (dir / "ours.pem").string(), theirs = (dir / "theirs.pem").string();
  std::ofstream(ours) << fakes::SharedTestCertificates().ca_pem;
  std::ofstream(theirs) << other->ca_pem;
  struct Case {
    const char* name;
    ClientOptions options;
    bool trusted;
  } cases[] = {
      {"the file", {.ca_file = ours}, true},
      {"the text beside another file",
       {.ca_file = theirs, .ca_pem = fakes::SharedTestCertificates().ca_pem},
       true},
      {"the file beside other text", {.ca_file = ours, .ca_pem = other->ca_pem}, true},
      {"neither", {.ca_file = theirs}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(OfTlsStandIn(c.options));
    // The Connection: close header forces a new handshake for the second request, so trust is
    // checked on a second connection and not only on the first.
    for (int connection = 0; connection < 2; ++connection) {  // a fresh one each time
      auto reply =
          client.Do(Context::Background(), {.url = url, .headers = {{"Connection", "close"}}});
      EXPECT_EQ(reply.has_value(), c.trusted) << (reply ? "" : reply.error().message());
    }
  }

  // An unreadable CA file fails with kInvalidArgument and a message naming the file.
  Client unreadable(OfTlsStandIn({.ca_file = (dir / "missing.pem").string()}));
  auto failed = unreadable.Do(Context::Background(), {.url = url});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(ErrorCode::kInvalidArgument)) << failed.error().message();
  EXPECT_NE(failed.error().message().find("missing.pem"), std::string::npos);
}

TEST(CurlThreadsTest, OneClientServesManyThreads) {
  auto server = fakes::HttpServer::Start();
  ASSERT_TRUE(server);
  (*server)->Handle(Answer);
  Client client;
  std::vector<std::thread> threads;
  std::atomic<int> ok = 0;
  // Eight threads making 20 requests each give the expected 160 successes. Because each thread's
  // requests run one after another, at most eight connections are accepted.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 20; ++j) {
        auto r = client.Do(Context::Background(), {.url = (*server)->url() + "/file"});
        if (r && r->body == kContent) ++ok;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 160);
  EXPECT_LE((*server)->connections_accepted(), 8);
}

// The table binds from the library of the headers it is built with; a library that is
// missing is named in the error.
TEST(CurlLibraryTest, TheTableBindsAndAMissingLibraryIsNamed) {
  // Library::kFile loads. "libcurl.so.3" is expected to be absent, and the error names that file
  // followed by the loader's reason.
  auto table = dynlib::Load<Library>(Library::kFile);
  EXPECT_TRUE(table) << table.error().message();
  auto older = dynlib::Load<Library>("libcurl.so.3");
  ASSERT_FALSE(older);
  EXPECT_EQ(older.error().message(),
            "could not load libcurl.so.3: cannot open shared object file: No such file or "
            "directory");
}

}  // namespace
}  // namespace pellar::curl
