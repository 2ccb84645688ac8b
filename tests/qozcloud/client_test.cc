// The client against the storage stand-in: what each command sends and reads, the host
// choice, the retries, the errors and their texts, cancellation and the debug dump.

#include "qozcloud/client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "fakes/storage_service.h"
#include "fakes/test_certificates.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "testing/unresolvable_name.h"

namespace pellar::qozcloud {
namespace {

using namespace std::chrono_literals;
using fakes::FakeStorage;
using fakes::HttpFault;
using Json = nlohmann::json;

// Each test gets a fresh FakeStorage and a client signed in to its single host. Config's
// millisecond retry waits keep the retry cases fast. client_ holds http_ by pointer and is
// declared after it, so client_ is destroyed first.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto storage = FakeStorage::Start();
    ASSERT_TRUE(storage) << storage.error().message();
    storage_ = std::move(*storage);
    // The client must exist before SignIn runs, since SignIn calls through client_ and reads
    // storage_.
    client_ = NewClient(Config());
    SignIn({storage_->host()});
  }
  ClientConfig Config() {
    // retry_max 3 allows up to four attempts, as the "giving up after 4 attempt(s)" message shows.
    return {.retry_wait_min = 1ms,
            .retry_wait_max = 4ms,
            .retry_max = 3,
            .user_agent = "Pellar/1.0.0",
            .device = {.id = "02:00:00:00:00:01", .name = "box"},
            .http = &http_};
  }
  // The token comes from storage_, so the fake accepts it. The hosts list is what the client
  // chooses among.
  void SignIn(std::vector<std::string> hosts) {
    client_->SetAccountData({.email = "a@b.example",
                             .profile = {.clouds = std::move(hosts), .token = storage_->token()}});
  }
  // The body of the last JSON command, as sent.
  std::string LastBody() { return storage_->json_server().requests().back().body; }
  // Counts every request the JSON server has received since SetUp. Tests compare differences or
  // check for zero.
  int Requests() { return static_cast<int>(storage_->json_server().requests().size()); }

  Context ctx_ = Context::Background();
  const curl::Client http_{{.ca_pem = fakes::SharedTestCertificates().ca_pem,
                            .connect_timeout = pellar::testing::kPatience}};
  std::unique_ptr<FakeStorage> storage_;
  std::unique_ptr<Client> client_;
};

TEST_F(ClientTest, FillsItsConfiguration) {
  // The client appends its own library tag to the configured agent, or uses the tag alone when
  // none is configured. A missing device is filled from NewDevice.
  EXPECT_EQ(client_->Config().user_agent, "Pellar/1.0.0 (lib: qozcloud/1.6.2)");
  EXPECT_EQ(NewClient({.http = &http_})->Config().user_agent, "qozcloud/1.6.2");
  EXPECT_EQ(NewClient({.http = &http_})->Config().device.name, NewDevice().name);
  EXPECT_TRUE(client_->IsLoggedIn());
  // Unsetting the account clears the hosts along with the login.
  client_->UnsetAccountData();
  EXPECT_FALSE(client_->IsLoggedIn());
  EXPECT_EQ(client_->AccountData().profile.clouds.size(), 0u);
}

TEST_F(ClientTest, EachFileCommandSendsItsBodyAndReadsItsAnswer) {
  // Put returns the id the fake assigns. The sums and the modification time come back both in the
  // tree and in the download URL.
  const std::string id = storage_->Put("Music/Jazz/blue.flac", std::string(2000, 'x'),
                                       {.delta_sha1 = "DE", .data_sha1 = "DA", .mod_time = 77});
  const std::string t = storage_->token();
  const std::string files = storage_->file_server().host();

  auto tree = client_->FileTree(ctx_);
  ASSERT_TRUE(tree) << tree.error().message();
  // FileTree asks for up to 2000 items, with the zero time as lastSync.
  EXPECT_EQ(LastBody(), R"({"syncUpstream":{"token":")" + t +
                            R"(","lastSync":"0001-01-01T00:00:00Z","maxItems":2000}})");
  EXPECT_EQ(tree->name, "root");
  ASSERT_EQ(tree->folders.size(), 1u);
  ASSERT_EQ(tree->folders[0].folders.size(), 1u);
  const SFolder& jazz = tree->folders[0].folders[0];
  EXPECT_EQ(jazz.name, "Jazz");
  ASSERT_EQ(jazz.download.size(), 1u);
  EXPECT_EQ(jazz.download[0].id, id);
  EXPECT_EQ(jazz.download[0].size, 2000);
  EXPECT_EQ(jazz.download[0].mod_time->unix_seconds, 77);

  // The first number becomes lastFileId and the second lastChange, so 12 is the file id and 34 is
  // the change. The page size here is 1000.
  auto page = client_->FileTreeWithPagination(ctx_, 12, 34);
  ASSERT_TRUE(page);
  EXPECT_EQ(LastBody(), R"({"syncUpstream":{"token":")" + t +
                            R"(","lastSync":"0001-01-01T00:00:00Z","maxItems":1000,)"
                            R"("lastChange":34,"lastFileId":12}})");
  EXPECT_EQ(page->last, 1);

  // The size query asks for one folder-only item at depth 1 and returns the total size, here the
  // single 2000-byte file.
  auto size = client_->AccountDataSize(ctx_);
  ASSERT_TRUE(size);
  EXPECT_EQ(LastBody(), R"({"syncUpstream":{"token":")" + t +
                            R"(","lastSync":"0001-01-01T00:00:00Z","maxItems":1,"depth":1,)"
                            R"("onlyFolders":1}})");
  EXPECT_EQ(*size, 2000);

  auto location = client_->DownloadURLWithPath(ctx_, id);
  ASSERT_TRUE(location) << location.error().message();
  EXPECT_EQ(LastBody(), R"({"download":{"token":")" + t + R"(","id":")" + id + R"("}})");
  // The URL uses http on the file host, with the data sum after "&d" and the delta sum after "&b".
  // The plain file below has no delta sum, so it gets no "&b" part.
  EXPECT_EQ(location->url, "http://" + files + "/file?dl.0." + id + "&dDA&bDE");
  EXPECT_EQ(location->path, "Music/Jazz/blue.flac");
  auto info = client_->DownloadFileInfo(ctx_, id);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "blue.flac");
  EXPECT_EQ(info->size, 2000);

  const std::string plain = storage_->Put("Music/a.mp3", "abc", {.data_sha1 = "D"});
  EXPECT_EQ(*client_->DownloadURL(ctx_, plain), "http://" + files + "/file?dl.0." + plain + "&dD");

  auto upload = client_->UploadRequest(
      ctx_,
      {.folders = {{.name = "Album",
                    .files = {{.name = "01.flac", .sha1 = "S", .size = 5, .type = "flac"}}}}});
  ASSERT_TRUE(upload) << upload.error().message();
  // Unset file fields are sent as empty strings and zeros, and each folder becomes a key prefixed
  // with "/" under "/root".
  EXPECT_EQ(LastBody(), R"({"sync":{"deviceID":0,"token":")" + t +
                            R"(","lastSync":0,"last":true,"/root":{"/Album":{"files":[{"name":)"
                            R"("01.flac","sha1":"S","deltaSHA1":"","dataSHA1":"","modTime":0,)"
                            R"("size":5,"t":"flac"}]}}}})");
  auto wanted = upload->FileList();
  ASSERT_EQ(wanted.size(), 1u);
  // The answer asks for the whole file, which IsFullUpload reports.
  EXPECT_TRUE(wanted[0].IsFullUpload());
  EXPECT_EQ(wanted[0].name, "01.flac");

  auto deleted = client_->DeleteRequest(ctx_, {id, "nothing"});
  ASSERT_TRUE(deleted);
  const Json sent = Json::parse(LastBody());
  EXPECT_EQ(sent["delete"]["ids"][1]["id"], "nothing");
  // Each deleted id carries a "t" time in Unix seconds, checked here only to be recent.
  EXPECT_GT(sent["delete"]["ids"][0]["t"].get<int64_t>(), 1700000000);
  ASSERT_EQ(deleted->size(), 2u);
  EXPECT_EQ((*deleted)[0].status, 0);
  // An unknown id does not fail the call. It gets its own nonzero status, 5 here, while the real
  // file gets 0 and is removed.
  EXPECT_EQ((*deleted)[1].status, 5);
  EXPECT_FALSE(storage_->Get(id));
}

// Hosts are tried from the end of the list backwards, and a connection failure moves on to the
// host before it. When every host fails, the error returned is that of the first host in the list.
TEST_F(ClientTest, TriesTheHostsFromTheLast) {
  auto refusing = fakes::RefusingPort::Open();
  ASSERT_TRUE(refusing);
  SignIn({storage_->host(), refusing->host()});
  EXPECT_TRUE(client_->FileTree(ctx_)) << "the first host answers after the last fails";

  auto other = FakeStorage::Start();
  ASSERT_TRUE(other);
  SignIn({storage_->host(), (*other)->host()});
  ASSERT_TRUE(client_->FileTree(ctx_));
  EXPECT_EQ((*other)->commands().size(), 1u);
  // Once the last host answers, the earlier hosts receive no request.
  EXPECT_EQ(storage_->commands().size(), 1u) << "the last host answered: the first is not asked";

  SignIn({refusing->host(), storage_->host()});
  storage_->json_server().Inject({.status = 404, .body = "gone"});
  auto failed = client_->FileTree(ctx_);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("could not run storage command \"syncUpstream\""),
            std::string::npos)
      << "the first host's failure is returned: " << failed.error().message();
}

TEST_F(ClientTest, AnswersWithoutAnAnswerAreErrorsThatNameTheCommand) {
  auto other = FakeStorage::Start();
  ASSERT_TRUE(other);
  SignIn({storage_->host(), (*other)->host()});
  // A 200 reply lacking the "answer" member counts as a failure and moves on to the next host.
  // When every host replies that way, the error names the command.
  const HttpFault no_answer{.status = 200, .body = R"({"something":1})"};
  (*other)->json_server().Inject(no_answer);
  EXPECT_TRUE(client_->FileTree(ctx_)) << "the next host is tried";
  storage_->json_server().Inject(no_answer);
  auto none = client_->FileTree(ctx_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "could not run storage command \"syncUpstream\": the answer has no \"answer\" member");

  struct Case {
    std::string name, body, error;
  } cases[] = {
      {"not json", "<html>",
       "could not run storage command \"download\": the answer is not a JSON object"},
      {"a list", "[1]",
       "could not run storage command \"download\": the answer is not a JSON object"},
      {"too large", std::string(17 << 20, ' '),
       "could not run storage command \"download\": response body larger than 16777216 bytes"},
  };
  SignIn({storage_->host()});
  for (const Case& c : cases) {
    // Faults are cleared before each injection, so one left unused by the previous case does not
    // leak in.
    storage_->json_server().ClearFaults();
    storage_->json_server().Inject({.status = 200, .body = c.body});
    auto r = client_->DownloadURL(ctx_, "f1");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
  storage_->json_server().ClearFaults();
  // {"answer":null} decodes as an empty record, so FileTree succeeds with a root that has no
  // folders.
  storage_->json_server().Inject({.status = 200, .body = R"({"answer":null})"});
  auto null_answer = client_->FileTree(ctx_);
  ASSERT_TRUE(null_answer) << "a null answer is an empty record";
  EXPECT_EQ(null_answer->name, "root");
  EXPECT_TRUE(null_answer->folders.empty());
}

TEST_F(ClientTest, NoHostsMeansNoRequest) {
  // With no hosts the call fails before any request is made.
  SignIn({});
  auto r = client_->FileTree(ctx_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "could not run storage command \"syncUpstream\": no storage hosts");
  EXPECT_EQ(Requests(), 0);
}

TEST_F(ClientTest, HostsAreOnlyHosts) {
  // Entries carrying a path, a query or a user part are rejected without a request, and the client
  // moves on to the next. With only a bad entry, the error quotes it.
  SignIn({storage_->host(), "evil.example/steal?x=", "user@" + storage_->host()});
  EXPECT_TRUE(client_->FileTree(ctx_));
  EXPECT_EQ(Requests(), 1);
  SignIn({"evil.example/steal?x="});
  auto r = client_->FileTree(ctx_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "could not run storage command \"syncUpstream\": the storage host "
            "\"evil.example/steal?x=\" is not a host name");
}

TEST_F(ClientTest, RetriesWhatTheServiceMayMend) {
  // The fault returns the given HTTP code twice with an answer status inside, so a retried call
  // succeeds on its third attempt.
  auto status = [](int code, int answer_status) {
    return HttpFault{.status = code,
                     .body = Json{{"answer", {{"cmd", "x"}, {"status", answer_status}}}}.dump(),
                     .times = 2};
  };
  // Among those tried, these are retried: 500, 429, 503 with a non-JSON body or an answer status
  // of 5 or 10, dropped connections, and bodies cut short. These are not retried: 501, 404, and
  // 503 with answer status 7 or 1.
  struct Case {
    std::string name;
    HttpFault fault;
    int requests;
    bool ok;
  } cases[] = {
      {"503 status 5 twice", status(503, 5), 3, true},
      {"503 status 10 twice", status(503, 10), 3, true},
      {"500 twice", status(500, 0), 3, true},
      {"429 twice", status(429, 0), 3, true},
      {"503 not json twice", {.status = 503, .body = "busy", .times = 2}, 3, true},
      {"503 status 7", status(503, 7), 1, false},
      {"503 status 1", status(503, 1), 1, false},
      {"501", status(501, 0), 1, false},
      {"404", status(404, 0), 1, false},
      {"dropped twice", {.kind = HttpFault::Kind::kDrop, .times = 2}, 3, true},
      {"cut short twice", {.kind = HttpFault::Kind::kCutBody, .piece = 3, .times = 2}, 3, true},
  };
  for (const Case& c : cases) {
    storage_->json_server().ClearFaults();
    storage_->json_server().Inject(c.fault);
    const int before = Requests();
    auto r = client_->FileTree(ctx_);
    EXPECT_EQ(r.has_value(), c.ok) << c.name << ": " << (r ? "" : r.error().message());
    // Counting requests before and after the call keeps each case separate from the ones before
    // it.
    EXPECT_EQ(Requests() - before, c.requests) << c.name;
  }
}

TEST_F(ClientTest, ErrorsCarryTheServicesWords) {
  const std::string body = R"({"answer":{"cmd":"download","status":7,"error":"no"}})";
  // A failure that is not retried reports the HTTP status line followed by the raw body.
  storage_->json_server().Inject({.status = 503, .body = body});
  auto stopped = client_->DownloadURL(ctx_, "x");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "503 Service Unavailable: " + body);

  storage_->json_server().ClearFaults();
  storage_->json_server().Inject({.status = 404, .body = "missing"});
  auto not_found = client_->DownloadURL(ctx_, "x");
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error().message(), "404 Not Found: missing");

  storage_->json_server().ClearFaults();
  // This 503 with answer status 5 recurs on every attempt, so the client retries until retry_max
  // runs out. That is 1 + 3 = 4 attempts, which with the two earlier requests makes six.
  storage_->json_server().Inject({.status = 503, .body = R"({"answer":{"status":5}})"});
  auto gave_up = client_->DownloadURL(ctx_, "x");
  ASSERT_FALSE(gave_up);
  EXPECT_EQ(gave_up.error().message(), "could not run storage command \"download\": POST https://" +
                                           storage_->host() +
                                           "/json/ giving up after 4 attempt(s)");
  EXPECT_EQ(Requests(), 2 + 4);

  // UploadRequest meets the same fault and wraps the giving-up error in its own "file cloud sync
  // response: : " prefix.
  auto upload = client_->UploadRequest(ctx_, {});
  ASSERT_FALSE(upload);
  EXPECT_EQ(upload.error().message(), "file cloud sync response: : POST https://" +
                                          storage_->host() + "/json/ giving up after 4 attempt(s)");
}

TEST_F(ClientTest, NameFailuresAreNotRetried) {
  // Ten-second waits would make any retry visible. Finishing in under nine seconds shows that an
  // unresolvable name fails at once.
  client_ =
      NewClient({.retry_wait_min = 10s, .retry_wait_max = 10s, .retry_max = 3, .http = &http_});
  SignIn({testing::UnresolvableName()});
  const auto start = std::chrono::steady_clock::now();
  auto r = client_->FileTree(ctx_);
  ASSERT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 9s) << "no wait, so no retry";
}

TEST_F(ClientTest, CancellationEndsASlowRequestAndItsWaits) {
  // The body arrives slowly over 30 seconds. Cancelling once the request is counted ends the
  // transfer itself, and the call reports kCanceled.
  storage_->json_server().Inject({.kind = HttpFault::Kind::kSlowBody, .delay = 30s});
  Context ctx = Context::WithCancel(Context::Background());
  std::thread cancel([&] {
    // Once the request is in, so that it is the transfer that ends.
    testing::Eventually([&] { return Requests() != 0; });
    ctx.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto r = client_->FileTree(ctx);
  cancel.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorCode::kCanceled)) << r.error().message();
  // A cancelled attempt is not retried, so only one request is made.
  EXPECT_EQ(Requests(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "not the slow body's pace";

  client_ =
      NewClient({.retry_wait_min = 10s, .retry_wait_max = 10s, .retry_max = 3, .http = &http_});
  SignIn({storage_->host()});
  storage_->json_server().ClearFaults();
  // The 500 would be retried after a ten-second wait. The 100 ms deadline ends that wait, and the
  // error becomes kDeadlineExceeded rather than the HTTP failure.
  storage_->json_server().Inject({.status = 500});
  start = std::chrono::steady_clock::now();
  auto waiting = client_->FileTree(Context::WithTimeout(Context::Background(), 100ms));
  ASSERT_FALSE(waiting);
  EXPECT_TRUE(waiting.error().is(ErrorCode::kDeadlineExceeded)) << waiting.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 9s) << "the wait ends with the context";
}

TEST_F(ClientTest, TheDumpMasksSecretsBothWays) {
  std::ostringstream dump;
  ClientConfig config = Config();
  // The dump receives the request URL and body and the response status, headers and body. Token
  // values are masked with asterisks in both directions, and so is "crypted" in the response.
  config.dump = &dump;
  client_ = NewClient(config);
  SignIn({storage_->host()});
  storage_->json_server().Inject(
      {.status = 200, .body = R"({"answer":{"cmd":"x","token":"leaked","crypted":"c"}})"});
  ASSERT_TRUE(client_->FileTree(ctx_));
  const std::string text = dump.str();
  EXPECT_NE(text.find("request url: https://" + storage_->host() + "/json/\n"), std::string::npos);
  EXPECT_NE(text.find(R"(request body: {"syncUpstream":{"token":"********")"), std::string::npos)
      << text;
  EXPECT_NE(text.find("response status: 200 OK\nresponse headers:\n{\n  \"Content-Length\": [\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"(response body:
{"answer":{"cmd":"x","token":"********","crypted":"********"}})"),
            std::string::npos)
      << text;
  // Neither the signed-in token nor the token inside the answer may appear anywhere in the dump.
  EXPECT_EQ(text.find(storage_->token()), std::string::npos);
  EXPECT_EQ(text.find("leaked"), std::string::npos);
}

TEST_F(ClientTest, CheckRequestsAskTheFileHost) {
  testing::TempDir dir;
  const std::string content(5000, 'q');
  const std::string id = storage_->Put("Music/a.flac", content);
  const std::string path = (dir.path() / "a.flac").string();
  std::ofstream(path, std::ios::binary) << content;
  // The stand-in checks the last 1024 bytes.
  URFile check{.only_check = 1,
               .seek = 5000 - 1024,
               .url = storage_->file_server().host() + "/check?id=" + id,
               .path = path};
  // AppendCheckHash changes the URL, so the copy below is given a fresh URL before its own hash is
  // appended.
  ASSERT_TRUE(AppendCheckHash(check));
  EXPECT_TRUE(client_->CheckRequest(ctx_, check));

  // Overwriting the local file with different bytes makes the hash that is sent disagree with the
  // stored file.
  std::ofstream(path, std::ios::binary) << std::string(5000, 'r');
  URFile wrong = check;
  wrong.url = storage_->file_server().host() + "/check?id=" + id;
  ASSERT_TRUE(AppendCheckHash(wrong));
  auto refused = client_->CheckRequest(ctx_, wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "check hash does not match");

  // A 204 from the file host is an error with an empty message.
  storage_->file_server().Inject({.status = 204, .times = 1});
  auto no_content = client_->CheckRequest(ctx_, check);
  ASSERT_FALSE(no_content);
  EXPECT_EQ(no_content.error().message(), "");
}

}  // namespace
}  // namespace pellar::qozcloud
