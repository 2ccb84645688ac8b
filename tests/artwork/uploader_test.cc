/*
 * Runs Uploader against a fake HTTP server whose handler and faults each test sets. The reply body
 * alone decides the result: a hash in the JSON is returned whatever the status, and an "error"
 * field wins over the hash. The token is sent in two headers. A body that arrives too slowly ends
 * with a deadline error, and an image over the size limit is never sent.
 */
#include "artwork/uploader.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "fakes/http_server.h"
#include "testing/eventually.h"

namespace pellar::artwork {
namespace {

// Get and Fresh always return `token`, and Refresh changes nothing, so the sent headers can be
// compared with a known value.
struct FixedToken : interfaces::TokenClient {
  std::string token;
  std::string Get() override { return token; }
  Status Refresh(const std::string&) override { return {}; }
  Result<std::string> Fresh() override { return token; }
};

class UploaderTest : public ::testing::Test {
 protected:
  // The one client that every test's AuthorizedClient wraps; its connect timeout comes from the
  // shared test patience.
  curl::Client http_{{.connect_timeout = pellar::testing::kPatience}};
};

TEST_F(UploaderTest, RepliesAreReadWhateverTheStatus) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string hash;   // expected, or
    std::string error;  // expected
  };
  const std::vector<Case> cases = {
      {"a hash", 200, R"({"result":"ok","hash":"abc123"})", "abc123", ""},
      {"status 500 with a hash", 500, R"({"hash":"h500"})", "h500", ""},
      {"an error beats the hash", 200, R"({"hash":"x","error":"quota exceeded"})", "",
       "quota exceeded"},
      {"neither", 200, R"({"result":"ok"})", "", "hash string is empty"},
      {"not JSON", 502, "<html>bad gateway</html>", "", "could not decode artwork upload response"},
  };
  auto server = fakes::HttpServer::Start();
  ASSERT_TRUE(server);
  auto token = std::make_shared<FixedToken>();
  token->token = "access-1";
  interfaces::AuthorizedClient http(token, http_);
  Uploader uploader(http, {.service_url = (*server)->url()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (*server)->Handle([&c](const fakes::HttpRequest&) {
      return fakes::HttpReply{.status = c.status, .body = c.body};
    });
    std::istringstream image("image bytes");
    auto hash = uploader.Upload(image);
    if (c.error.empty()) {
      ASSERT_TRUE(hash) << hash.error().message();
      EXPECT_EQ(*hash, c.hash);
    } else {
      ASSERT_FALSE(hash);
      EXPECT_NE(hash.error().message().find(c.error), std::string::npos) << hash.error().message();
    }
  }
  // The server records one request per upload, so the count must equal the number of cases; only
  // the first request is checked in detail.
  const auto requests = (*server)->requests();
  ASSERT_EQ(requests.size(), cases.size());
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "image bytes");
  EXPECT_EQ(requests[0].Header("X-Nimb-Access-Token"), "access-1");
  // The same token goes both in the custom header and as a bearer token.
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer access-1");
}

TEST_F(UploaderTest, ASilentServiceEndsAtTheTimeLimit) {
  auto server = fakes::HttpServer::Start();
  ASSERT_TRUE(server);
  (*server)->Inject({.kind = fakes::HttpFault::Kind::kSlowBody,
                     .body = std::string(1000, 'x'),
                     .delay = std::chrono::milliseconds(200),
                     .piece = 1});
  (*server)->Handle(
      [](const fakes::HttpRequest&) { return fakes::HttpReply{.body = std::string(1000, ' ')}; });
  // A default FixedToken sends an empty token; this test checks only the timing.
  interfaces::AuthorizedClient http(std::make_shared<FixedToken>(), http_);
  // As the fault's fields set it, the 1000-byte body arrives in one-byte pieces 200 ms apart, far
  // past the 300 ms limit, so the upload has to give up at the limit instead of waiting for the
  // whole body.
  Uploader uploader(http,
                    {.service_url = (*server)->url(), .timeout = std::chrono::milliseconds(300)});
  std::istringstream image("x");
  auto hash = uploader.Upload(image);
  ASSERT_FALSE(hash);
  EXPECT_TRUE(hash.error().is(ErrorCode::kDeadlineExceeded)) << hash.error().message();
}

TEST_F(UploaderTest, AnImageAboveTheLimitIsNotSent) {
  auto server = fakes::HttpServer::Start();
  ASSERT_TRUE(server);
  interfaces::AuthorizedClient http(std::make_shared<FixedToken>(), http_);
  // Eleven bytes against a limit of 10 is one over. The empty request log shows the size is
  // checked before anything is sent.
  Uploader uploader(http, {.service_url = (*server)->url(), .max_image_bytes = 10});
  std::istringstream image(std::string(11, 'x'));
  ASSERT_FALSE(uploader.Upload(image));
  EXPECT_TRUE((*server)->requests().empty());
}

}  // namespace
}  // namespace pellar::artwork
