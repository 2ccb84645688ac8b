/*
 * Tests the command registry and its parts. These cover how a command text splits into type, name
 * and identifier, and how Execute finds a command by identifier and reports the outcome through a
 * callback. They also cover the time-out, the per-command and total run limits, a command's own
 * context, command tables built from plain functions, secret redaction and reply encoding.
 * RegistryTest runs each Execute on a thread of its own and joins them all in TearDown.
 */
#include "rpc/registry.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "rpc/function_command.h"
#include "rpc/redact.h"
#include "testing/eventually.h"

namespace pellar::rpc {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

TEST(CmdTest, TypeNameAndID) {
  struct Case {
    const char* cmd;
    const char* type;
    const char* name;
    const char* id;
  };
  // Type is the text before the first dot and Name the text between the first and second; anything
  // after is ignored. ID joins the two with a dot, or is the name alone when the type is empty, so
  // "a..b" gives "a" and "..a" gives "".
  const Case cases[] = {
      {"library.tracks", "library", "tracks", "library.tracks"},
      {"library.tracks.more", "library", "tracks", "library.tracks"},
      {"tracks", "", "tracks", "tracks"},
      {"", "", "", ""},
      {"a..b", "a", "", "a"},
      {".x", "", "x", "x"},
      {"..a", "", "", ""},
  };
  for (const auto& c : cases) {
    Cmd cmd{"", c.cmd, nullptr};
    EXPECT_EQ(cmd.Type(), c.type) << c.cmd;
    EXPECT_EQ(cmd.Name(), c.name) << c.cmd;
    EXPECT_EQ(cmd.ID(), c.id) << c.cmd;
  }
}

TEST(CmdTest, ParamsFilterAndDecode) {
  Cmd cmd{"", "x.y", Json::parse(R"({"a":1,"b":"2","c":true})")};
  ASSERT_TRUE(cmd.Param("b"));
  EXPECT_EQ(*cmd.Param("b"), "2");
  EXPECT_FALSE(cmd.Param("z"));
  // Param gives the value of a present key and nothing for a missing one or missing params.
  // FilterParams keeps only the listed keys that are present.
  EXPECT_EQ(cmd.FilterParams({"a", "c", "z"}), Json::parse(R"({"a":1,"c":true})"));
  EXPECT_FALSE(Cmd{}.Param("a"));
}

class RegistryTest : public ::testing::Test {
 protected:
  // Runs Execute on a thread of its own and waits for the outcome (not for the run).
  Result<Data> Run(std::string cmd, Json params = nullptr, Registry* registry = nullptr) {
    // The promise is shared so that it lives as long as the run's callback, which may fire after
    // Run has returned.
    auto promise = std::make_shared<std::promise<Result<Data>>>();
    auto future = promise->get_future();
    if (!registry) registry = &registry_;
    // The thread is kept so TearDown can join it: a run that outlasts its outcome still ends
    // before the fixture goes.
    runs_.emplace_back([registry, cmd, params, promise] {
      registry->Execute(Cmd{"u", cmd, params}, [promise](Result<Data> outcome) {
        promise->set_value(std::move(outcome));
      });
    });
    return future.get();
  }
  // The data of a run that must succeed; else the test fails with what came instead.
  Json DataOf(std::string cmd) {
    auto result = Run(cmd);
    if (!result) {
      ADD_FAILURE() << cmd << ": " << result.error().message();
      // A discarded value fails any later equality check as well.
      return Json::value_t::discarded;
    }
    if (!*result) {
      ADD_FAILURE() << cmd << ": no data";
      return Json::value_t::discarded;
    }
    return **result;
  }
  void TearDown() override {
    for (auto& run : runs_) run.join();
  }

  // Long enough that no run meets it, however long a loaded machine keeps a thread from a core:
  // no outcome is the time-out's unless a test means it to be.
  Registry registry_{60s};
  Registry hasty_{200ms};  // for the tests of the time-out itself
  std::vector<std::thread> runs_;
};

TEST_F(RegistryTest, RunsTheCommandUnderItsIdentifier) {
  registry_.SetCommands(
      {std::make_shared<FunctionCommand>("library", "tracks", [](const Cmd& c) -> Result<Data> {
        return Json{{"cmd", c.cmd}, {"params", c.params}};
      })});
  // The lookup uses "library.tracks" and ignores ".extra", but the command still sees the full
  // command text and the params.
  auto result = Run("library.tracks.extra", {{"limit", 5}});
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(**result, Json::parse(R"({"cmd":"library.tracks.extra","params":{"limit":5}})"));
}

TEST_F(RegistryTest, UnknownCommandsNameTheIdentifier) {
  // The message names the identifier, not the whole command: "no.such.thing" gives "no.such".
  for (auto [cmd, want] :
       {std::pair{"tracks", "unknown command tracks"}, std::pair{"", "unknown command "},
        std::pair{"no.such.thing", "unknown command no.such"}}) {
    auto result = Run(cmd);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), want);
  }
}

TEST_F(RegistryTest, ALaterRegistrationReplacesAnEarlierOne) {
  registry_.SetCommands({std::make_shared<FunctionCommand>(
      "app", "info", [](const Cmd&) -> Result<Data> { return 1; })});
  registry_.SetCommands({std::make_shared<FunctionCommand>(
      "app", "info", [](const Cmd&) -> Result<Data> { return 2; })});
  EXPECT_EQ(DataOf("app.info"), 2);
}

TEST_F(RegistryTest, OutcomesOfEveryKind) {
  registry_.SetCommands({
      std::make_shared<FunctionCommand>("t", "none",
                                        [](const Cmd&) -> Result<Data> { return std::nullopt; }),
      std::make_shared<FunctionCommand>("t", "false",
                                        [](const Cmd&) -> Result<Data> { return false; }),
      std::make_shared<FunctionCommand>(
          "t", "fail", [](const Cmd&) -> Result<Data> { return Fail("it failed"); }),
  });
  // nullopt succeeds with no data, false is data, and Fail gives its message as the error.
  auto none = Run("t.none");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(DataOf("t.false"), false);
  auto fail = Run("t.fail");
  ASSERT_FALSE(fail);
  EXPECT_EQ(fail.error().message(), "it failed");
}

// A run that waits past the 200 ms time-out and one that throws get the same deadline error, and
// neither comes before about 190 ms.
TEST_F(RegistryTest, ASlowOrCrashingRunIsAnsweredAtTheTimeOut) {
  std::promise<void> release;
  auto released = release.get_future().share();
  hasty_.SetCommands({
      std::make_shared<FunctionCommand>("t", "slow",
                                        [released](const Cmd&) -> Result<Data> {
                                          released.wait();
                                          return 1;
                                        }),
      std::make_shared<FunctionCommand>(
          "t", "crash", [](const Cmd&) -> Result<Data> { throw std::runtime_error("boom"); }),
  });
  for (const char* cmd : {"t.slow", "t.crash"}) {
    auto start = std::chrono::steady_clock::now();
    auto result = Run(cmd, nullptr, &hasty_);
    ASSERT_FALSE(result) << cmd;
    EXPECT_EQ(result.error().message(), "context deadline exceeded") << cmd;
    EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms) << cmd;
  }
  // Without this release the slow run would never return, and TearDown's join would wait forever.
  release.set_value();
}

// Because it is also a ContextGetter, the registry can end the wait for this command through its
// own context.
class CancellableCommand : public FunctionCommand, public ContextGetter {
 public:
  CancellableCommand(pellar::Context context, Handler run)
      : FunctionCommand("update", "check", std::move(run)), context_(std::move(context)) {}
  pellar::Context Context() const override { return context_; }

 private:
  pellar::Context context_;
};

// Runs held until released: beyond the limits a request is answered at once, and a run that
// ends gives its place back.
TEST(RegistryLimitsTest, RunsBeyondTheLimitsAreAnsweredBusyAtOnce) {
  // At most two runs of one command identifier, and three in all.
  Registry registry(60s, {.per_command = 2, .all = 3});
  std::atomic<int> held = 0;
  struct Held {
    std::atomic<bool> release = false;
    std::vector<std::thread> runs;
    ~Held() {  // also when an assertion ends the test early
      // Releasing before joining lets the held runs return, so the joins end.
      release = true;
      release.notify_all();
      for (auto& run : runs) run.join();
    }
  } runs;
  auto holding = [&](const char* name) {
    return std::make_shared<FunctionCommand>("t", name, [&](const Cmd&) -> Result<Data> {
      // The count lets the test wait until runs are really in progress before it probes the
      // limits.
      ++held;
      runs.release.wait(false);
      return 1;
    });
  };
  registry.SetCommands({holding("a"), holding("b"),
                        std::make_shared<FunctionCommand>(
                            "t", "quick", [](const Cmd&) -> Result<Data> { return 2; })});
  // The outcome of a run on this thread, which has ended when Execute returns.
  auto run_here = [&](const char* cmd) {
    Json got;
    registry.Execute(Cmd{"u", cmd, nullptr}, [&got](Result<Data> outcome) {
      if (!outcome) {
        got = outcome.error().message();
      } else {
        got = *outcome ? **outcome : Json("no data");
      }
    });
    return got;
  };
  std::mutex mutex;
  std::vector<Json> held_outcomes;
  auto start_held = [&](const char* cmd) {
    runs.runs.emplace_back([&, cmd] {
      Json got = run_here(cmd);
      std::lock_guard lock(mutex);
      held_outcomes.push_back(got);
    });
  };
  start_held("t.a");
  start_held("t.a");
  ASSERT_TRUE(testing::Eventually([&] { return held == 2; }, 30s));
  // With two t.a runs in progress the third is refused by the per-command limit. The total is two
  // of three, so t.quick still runs.
  EXPECT_EQ(run_here("t.a"), "busy: 2 t.a requests are under way, try again later");
  EXPECT_EQ(run_here("t.quick"), 2);  // room for another command
  start_held("t.b");
  ASSERT_TRUE(testing::Eventually([&] { return held == 3; }, 30s));
  // At three runs the total limit refuses every command, even t.b with only one run and t.quick
  // with none.
  EXPECT_EQ(run_here("t.b"), "busy: 3 requests are under way, try again later");
  EXPECT_EQ(run_here("t.quick"), "busy: 3 requests are under way, try again later");
  runs.release = true;
  runs.release.notify_all();
  for (auto& run : runs.runs) run.join();
  runs.runs.clear();
  // Each held run, once released, answers 1 like any other run.
  EXPECT_EQ(held_outcomes, std::vector<Json>(3, 1));
  EXPECT_EQ(run_here("t.quick"), 2);  // the places are given back
  EXPECT_EQ(run_here("t.a"), 1);
}

// Cancelling the command's own context during the run ends the wait with "context canceled", while
// the run itself is still blocked.
TEST_F(RegistryTest, TheCommandsOwnContextEndsTheWait) {
  auto context = pellar::Context::WithCancel(pellar::Context::Background());
  std::promise<void> release, running;
  auto released = release.get_future().share();
  registry_.SetCommands({std::make_shared<CancellableCommand>(
      context, [released, &running](const Cmd&) -> Result<Data> {
        running.set_value();
        released.wait();
        return 1;
      })});
  // Cancelled while the command runs, so the wait for it is what the cancel ends.
  std::thread cancel([context, started = running.get_future()] {
    started.wait();
    context.Cancel();
  });
  auto result = Run("update.check");
  cancel.join();
  // The release lets the blocked run return, so TearDown's join can end.
  release.set_value();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "context canceled");
}

struct TableServices {
  int base = 0;
};
struct AddParams {
  int64_t n = 0;
};
PELLAR_FIELDS(AddParams, n);

// A handler may take only the services and return a Status, or take the decoded record too. It may
// also take the raw request, reading the keys listed in kSentKeys. Bound makes a fresh cancellable
// context per call.
Status Nothing(const TableServices&) { return {}; }
Result<Data> Add(const TableServices& s, const AddParams& p) { return Data(s.base + p.n); }
constexpr std::string_view kSentKeys[] = {"note"};
Result<Data> Sent(const TableServices&, const AddParams& p, const Cmd& request) {
  return Data(Json{{"n", p.n}, {"note", request.params.value("note", "")}});
}
pellar::Context Bound() { return pellar::Context::WithCancel(pellar::Context::Background()); }

// A row decodes its record with the one decoder and answers its error as it is; a Status
// handler's reply has no data; a row that reads the request gets it as sent.
TEST(TableTest, RowsDecodeTheirRecordAndSayWhatTheyTakeAndAnswer) {
  // Each row gives a name, a handler and a meaning, and optionally a context maker or the keys it
  // reads from the request; the services carry base 10.
  CommandTable table = Table("t", TableServices{10},
                             {{"nothing", Nothing, "does nothing", Bound},
                              {"add", Add, "adds n to the base"},
                              {"sent", Sent, "answers n and the note", kSentKeys}});
  ASSERT_EQ(table.size(), 3u);
  auto nothing = table[0]->Execute(Cmd{"", "t.nothing", nullptr});
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  // "N" with the text "5" decodes to n = 5, and 10 + 5 gives 15.
  EXPECT_EQ(**table[1]->Execute(Cmd{"", "t.add", {{"N", "5"}}}), 15);
  auto bad = table[1]->Execute(Cmd{"", "t.add", {{"n", "five"}}});
  ASSERT_FALSE(bad);
  AddParams direct;
  // The row's error is the decoder's own message, unchanged.
  EXPECT_EQ(bad.error().message(), decode::Decode(Json{{"n", "five"}}, direct).error().message());
  EXPECT_EQ(**table[2]->Execute(Cmd{"", "t.sent", {{"n", 2}, {"note", "hi"}}}),
            Json::parse(R"({"n":2,"note":"hi"})"));

  // Only the row given a context maker is a ContextGetter.
  EXPECT_TRUE(dynamic_cast<ContextGetter*>(table[0].get()));
  EXPECT_FALSE(dynamic_cast<ContextGetter*>(table[1].get()));
  // The Status handler takes no params and gives no reply, while the row that reads the request
  // lists n as an integer, note as sent and gives a reply.
  const auto& nothing_signature = dynamic_cast<FunctionCommand&>(*table[0]).Describe();
  EXPECT_TRUE(nothing_signature.params.empty());
  EXPECT_FALSE(nothing_signature.replies);
  EXPECT_EQ(nothing_signature.meaning, "does nothing");
  const auto& sent = dynamic_cast<FunctionCommand&>(*table[2]).Describe();
  EXPECT_EQ(sent.params, (std::vector<std::pair<std::string, std::string>>{{"n", "integer"}}));
  EXPECT_EQ(sent.sent, std::vector<std::string>{"note"});
  EXPECT_TRUE(sent.replies);
}

// The run of a command with a bounded context of its own ends at that context's deadline, which
// nothing else checks while the command waits; each request gets a fresh context.
TEST_F(RegistryTest, ACommandsOwnDeadlineEndsTheWaitBeforeTheTimeOut) {
  // Static, because the handler is turned into a function pointer with + and so cannot capture.
  static std::shared_future<void> released;
  std::promise<void> release;
  released = release.get_future().share();
  struct S {};
  registry_.SetCommands(Table(
      "update", S{},
      {{"check",
        +[](const S&) -> Result<Data> {
          released.wait();
          return Data(1);
        },
        "waits for the release",
        +[] { return pellar::Context::WithTimeout(pellar::Context::Background(), 150ms); }}}));
  for (int i = 0; i < 2; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto result = Run("update.check");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "context deadline exceeded");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 140ms);
    // Under 10 s shows the command's 150 ms deadline ended the wait, not the registry's 60 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // not the registry's 60 s
  }
  release.set_value();
}

TEST(RedactTest, SecretsAreHiddenAtAnyDepth) {
  // Key matching ignores case: "oauthToken" and "OAuthToken" are both hidden. A secret's whole
  // value goes, even an object with its expiry, while email and limit stay.
  Json params = Json::parse(R"({
    "settings": {"accountInfo": {"cloudToken": "c", "email": "e@x",
                 "oauthToken": {"access_token": "a", "refresh_token": "r", "expiry": 1},
                 "services": [{"accessToken": "s", "authData": {"k": "v"}}]}},
    "OAuthToken": "o", "limit": 3})");
  Json want = Json::parse(R"({
    "settings": {"accountInfo": {"cloudToken": "[redacted]", "email": "e@x",
                 "oauthToken": "[redacted]",
                 "services": [{"accessToken": "[redacted]", "authData": "[redacted]"}]}},
    "OAuthToken": "[redacted]", "limit": 3})");
  EXPECT_EQ(RedactSecrets(params), want);
}

TEST(EncodeTest, MembersInOrderEmptyOnesLeftOut) {
  // Members come in the order uuid, cmd, data, error. Empty strings and nullopt are left out, but
  // false and an empty array are still written as data.
  EXPECT_EQ(Encode("1", "library.tracks", std::nullopt, "command rate limit exceeded"),
            R"({"uuid":"1","cmd":"library.tracks","error":"command rate limit exceeded"})");
  EXPECT_EQ(Encode("", "", Json("app.exit();"), ""), R"({"data":"app.exit();"})");
  EXPECT_EQ(Encode("", "player.resume", std::nullopt, ""), R"({"cmd":"player.resume"})");
  EXPECT_EQ(Encode("2", "a.b", Json(false), ""), R"({"uuid":"2","cmd":"a.b","data":false})");
  EXPECT_EQ(Encode("2", "a.b", Json::array(), ""), R"({"uuid":"2","cmd":"a.b","data":[]})");
  EXPECT_EQ(Encode("", "", std::nullopt, ""), "{}");
}

TEST(EncodeTest, InvalidUtf8IsReplacedNotLost) {
  std::string name = "caf\xe9 \xff.flac";  // Latin-1 bytes from a legacy tag
  // Each invalid byte, including the lone trailing \xc3 in the error, becomes the replacement
  // character in both data and error.
  auto text = Encode("3", "library.tracks", Json{{"name", name}}, "bad \xc3");
  auto parsed = Json::parse(text);  // throws if the encoding were invalid
  EXPECT_EQ(parsed["data"]["name"], "caf\xef\xbf\xbd \xef\xbf\xbd.flac");
  EXPECT_EQ(parsed["error"], "bad \xef\xbf\xbd");
}

}  // namespace
}  // namespace pellar::rpc
