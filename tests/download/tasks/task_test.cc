// The plain download of an address against a loopback server: the length from HEAD, the body
// read to its length and no further, and the file name an answer gives.

#include "download/tasks/task.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/http_server.h"
#include "testing/eventually.h"

namespace pellar::tasks {
namespace {

using fakes::HttpFault;
using fakes::HttpReply;
using fakes::HttpRequest;

std::string ReadAll(Task& task, Status& failure) {
  std::string all;
  char buf[7];
  for (;;) {
    auto n = task.Read(buf);
    if (!n) {
      failure = std::unexpected(n.error());
      return all;
    }
    if (*n == 0) return all;
    all.append(buf, *n);
  }
}

class TaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = fakes::HttpServer::Start();
    ASSERT_TRUE(server);
    server_ = std::move(*server);
    server_->Handle([this](const HttpRequest& r) {
      HttpReply reply = fakes::ServeContent(r, content_);
      reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"a \\\"b\\\".mp3\"");
      return reply;
    });
  }
  std::string content_ = std::string(100000, 'x') + "end";
  std::unique_ptr<fakes::HttpServer> server_;
  curl::Client http_{{.connect_timeout = pellar::testing::kPatience}};
};

TEST_F(TaskTest, ReadsTheWholeBodyAndTakesTheAnswersFileName) {
  Task task(http_, server_->url() + "/f");
  task.Start();
  EXPECT_EQ(task.Size().value(), content_.size());
  task.Do();
  EXPECT_EQ(task.Name(), "a \"b\".mp3");
  Status failure;
  EXPECT_EQ(ReadAll(task, failure), content_);
  EXPECT_TRUE(failure);
  task.End();
  EXPECT_EQ(server_->requests().size(), 2u);  // one HEAD, one GET
}

TEST_F(TaskTest, ABodyOtherThanItsLengthOrAFailedAnswerIsAnError) {
  struct Case {
    const char* name;
    HttpFault fault;
  };
  const auto get = [](const HttpRequest& r) { return r.method == "GET"; };
  const Case cases[] = {
      {"cut short", {.kind = HttpFault::Kind::kCutBody, .piece = 1000, .matches = get}},
      {"longer than HEAD said", {.status = 200, .body = std::string(200000, 'y'), .matches = get}},
      {"shorter than HEAD said", {.status = 200, .body = "short", .matches = get}},
      {"refused", {.status = 404, .body = "gone", .matches = get}},
      {"dropped", {.kind = HttpFault::Kind::kDrop, .matches = get}},
  };
  for (const Case& c : cases) {
    server_->ClearFaults();
    server_->Inject(c.fault);
    Task task(http_, server_->url() + "/f");
    task.Start();
    task.Do();
    Status failure;
    ReadAll(task, failure);
    EXPECT_FALSE(failure) << c.name;
    task.End();
  }
}

TEST_F(TaskTest, ALengthIsAskedUntilAHeadAnswerGivesOne) {
  server_->Inject({.status = 200, .times = 1, .matches = [](const HttpRequest& r) {
                     return r.method == "HEAD";
                   }});
  Task task(http_, server_->url() + "/f");
  task.Start();                                     // "Content-Length: 0": no length yet
  EXPECT_EQ(task.Size().value(), content_.size());  // asked again
  EXPECT_EQ(task.Size().value(), content_.size());  // known: not asked
  EXPECT_EQ(server_->requests().size(), 2u);
  Task no_address(http_, "");
  EXPECT_EQ(no_address.Size().value(), 0u);
  no_address.Do();
  Status failure;
  ReadAll(no_address, failure);
  EXPECT_FALSE(failure);
}

// A download ends after one idle time-out whichever of its requests stops: it runs from the
// last answer heard, so a HEAD that gets none leaves the GET and a second HEAD unsent.
TEST_F(TaskTest, ADownloadEndsAfterOneIdleTimeOutWhateverStops) {
  const auto get = [](const HttpRequest& r) { return r.method == "GET"; };
  struct Case {
    const char* name;
    HttpFault fault;
    size_t requests;  // sent in all
    size_t read;      // bytes of the body read
    bool sized;       // the HEAD told the length
  };
  const Case cases[] = {
      {"no answer", {.kind = HttpFault::Kind::kFreeze}, 1, 0, false},
      {"no answer to the GET", {.kind = HttpFault::Kind::kFreeze, .matches = get}, 2, 0, true},
      {"the head comes, the body never",
       {.kind = HttpFault::Kind::kSlowBody,
        .delay = std::chrono::minutes(10),
        .piece = 1000,
        .matches = get},
       2,
       0,
       true},
  };
  constexpr std::chrono::seconds kIdle{1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->Stop();
    SetUp();
    server_->Inject(c.fault);
    const auto started = std::chrono::steady_clock::now();
    Task task(http_, server_->url() + "/f", "f", kIdle);
    task.Start();
    task.Do();
    Status failure;
    EXPECT_EQ(ReadAll(task, failure).size(), c.read);
    EXPECT_FALSE(failure);
    EXPECT_EQ(task.Size().has_value(), c.sized);  // not asked again when unknown
    // It waited for the time-out (curl's clock for it is coarse: a little under a second).
    EXPECT_GE(std::chrono::steady_clock::now() - started, kIdle / 2);
    EXPECT_EQ(server_->requests().size(), c.requests);
    task.End();
  }
}

TEST_F(TaskTest, OnlyHttpAndHttpsAreFetched) {
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    Task task(http_, url);
    EXPECT_FALSE(task.Size()) << url;
    task.Do();
    ASSERT_TRUE(task.BodyFailure()) << url;
  }
}

TEST(DispositionFileNameTest, ReadsTheFileNameParameter) {
  struct Case {
    const char* header;
    const char* name;
  };
  const Case cases[] = {
      {"attachment; filename=\"x.flac\"", "x.flac"},
      {"attachment; FILENAME=x.mp3; size=3", "x.mp3"},
      {"attachment;filename = \"a;b.mp3\"", "a;b.mp3"},
      {"inline", ""},
      {"", ""},
      {"attachment; name=\"n\"", ""},
      {"attachment; filename=\"unterminated", "unterminated"},
  };
  for (const Case& c : cases) EXPECT_EQ(DispositionFileName(c.header), c.name) << c.header;
}

}  // namespace
}  // namespace pellar::tasks
