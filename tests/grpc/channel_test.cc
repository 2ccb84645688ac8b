/*
 * Tests Channel against a local gRPC test server with TLS that each test's SetUp starts fresh. The
 * tests cover unary calls through Invoke, server streams through OpenStream and Recv, status codes
 * and messages, deadlines, cancellation, receive limits, injected faults and connection reuse. The
 * server records each call's method, its headers and whether the message came compressed, so the
 * tests check what the channel sent as well as what the caller got back. Handlers are registered
 * per method path and can be replaced mid-test, and Inject makes the next calls on a path fail in
 * a chosen way.
 */
#include "grpc/channel.h"

#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "fakes/grpc_server.h"
#include "fakes/test_certificates.h"
#include "testing/eventually.h"

namespace pellar::grpc {
namespace {

using fakes::Fault;
using fakes::GrpcServer;
using fakes::ServerCall;
using google::protobuf::StringValue;
using namespace std::chrono_literals;

// Full method paths in the /package.Service/Method form that gRPC sends as the request path; SetUp
// registers handlers for both.
constexpr const char* kEcho = "/test.v1.Echo/Say";
constexpr const char* kCount = "/test.v1.Echo/Count";

// Wraps text in the StringValue message that every request and reply in these tests carries.
StringValue Text(std::string text) {
  StringValue v;
  v.set_value(std::move(text));
  return v;
}

// Parses the serialized request body the server received back into its text.
std::string RequestText(const ServerCall& call) {
  StringValue v;
  v.ParseFromString(call.request());
  return v.value();
}

// Gives each test a running server with kEcho and kCount handlers, a channel that trusts that
// server, and the Say helper for echo calls.
class ChannelTest : public ::testing::Test {
 protected:
  // A new server per test means the call log and connection count that tests check start empty.
  void SetUp() override {
    auto server = GrpcServer::Start();
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    // The handler sends one reply and returns. The "echo: " prefix lets a test tell the server's
    // answer apart from its own text.
    server_->Handle(kEcho, [](ServerCall& call) {
      call.Send(Text("echo: " + RequestText(call)).SerializeAsString());
    });
    // Sends as many messages as the request's number, then ends OK.
    server_->Handle(kCount, [](ServerCall& call) {
      // std::stoi throws on text that isn't a number; every kCount request sent to this handler
      // carries digits.
      int n = std::stoi(RequestText(call));
      for (int i = 0; i < n; ++i) call.Send(Text(std::to_string(i)).SerializeAsString());
    });
    // The channel trusts the server's own roots, so the TLS handshake can verify the server's
    // certificate.
    channel_ = MakeChannel(server_->roots_pem());
  }

  // Returns null when Create fails. EXPECT rather than ASSERT records the reason, because gtest's
  // fatal asserts can only be used in functions that return void.
  std::shared_ptr<Channel> MakeChannel(const std::string& roots) {
    auto channel = Channel::Create({.target = server_->target(), .roots_pem = roots});
    EXPECT_TRUE(channel) << channel.error().message();
    return channel ? *channel : nullptr;
  }

  // Calls kEcho with the given text and returns the reply's string or the call's error. By default
  // it uses Context::Background() and default CallOptions.
  CallResult<std::string> Say(const std::string& text,
                              const Context& context = Context::Background(),
                              const CallOptions& options = {}) {
    StringValue reply;
    auto st = channel_->Invoke(context, kEcho, Text(text), reply, options);
    // On failure only the error is passed on, and whatever was written into reply is dropped.
    if (!st) return std::unexpected(st.error());
    return reply.value();
  }

  std::unique_ptr<GrpcServer> server_;
  std::shared_ptr<Channel> channel_;
};

// A default call compresses with s2 and advertises s2. It also sends the gRPC content type and
// "te: trailers", and passes caller metadata through as headers. With a background context it
// sends no grpc-timeout.
TEST_F(ChannelTest, UnaryCallCarriesS2AndMetadata) {
  auto reply =
      Say("hello", Context::Background(), {.metadata = {{"authorization", "bearer token-1"}}});
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(*reply, "echo: hello");
  auto calls = server_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, kEcho);
  // compressed reports that the server received the request message with its compressed flag set.
  EXPECT_TRUE(calls[0].compressed);
  EXPECT_EQ(calls[0].headers["grpc-encoding"], "s2");
  EXPECT_EQ(calls[0].headers["grpc-accept-encoding"], "s2");
  EXPECT_EQ(calls[0].headers["content-type"], "application/grpc");
  EXPECT_EQ(calls[0].headers["te"], "trailers");
  EXPECT_EQ(calls[0].headers["authorization"], "bearer token-1");
  EXPECT_EQ(calls[0].headers.count("grpc-timeout"), 0u);
}

TEST_F(ChannelTest, LargeMessagesBothWays) {
  std::string big;
  // Appends multiples of 7919 until the text passes 5,000,000 bytes. That is far larger than one
  // HTTP/2 frame, so the message is split and rejoined in both directions.
  for (long long i = 0; big.size() < 5'000'000; ++i) big += std::to_string(i * 7919) + ",";
  auto reply = Say(big);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(*reply, "echo: " + big);
  // An empty compressor name sends the message uncompressed, and the server's log of the last call
  // shows this.
  auto plain = Say(big, Context::Background(), {.compressor = ""});
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_FALSE(server_->calls().back().compressed);
}

TEST_F(ChannelTest, StatusAndMessageReachTheCallerUnchanged) {
  // The cases include a code outside the named ones and a message containing %, non-ASCII bytes
  // and a newline. Each must reach the caller exactly as the server set it, whether it arrives as
  // Trailers-Only or as trailers after a message.
  struct Case {
    StatusCode code;
    std::string message;
    bool after_a_message;  // trailers after a reply message instead of Trailers-Only
  } cases[] = {
      {StatusCode::kNotFound, "record not found", false},
      {StatusCode::kUnauthenticated, "token expired", false},
      {StatusCode::kPermissionDenied, "100% denied: caf\xc3\xa9\n", false},
      {StatusCode::kInternal, "broke after replying", true},
      {static_cast<StatusCode>(42), "a code from the future", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Replaces the kEcho handler for each case, with the case captured by value.
    server_->Handle(kEcho, [c](ServerCall& call) {
      if (c.after_a_message) call.Send(Text("partial").SerializeAsString());
      call.Finish(c.code, c.message);
    });
    auto reply = Say("x");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, c.code);
    EXPECT_EQ(reply.error().message, c.message);
  }
  // A path with no registered handler is answered by the server with Unimplemented.
  StringValue reply;
  auto unknown = channel_->Invoke(Context::Background(), "/test.v1.Echo/Nope", Text("x"), reply);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, StatusCode::kUnimplemented);
}

// The server fails only the first kEcho call with Unauthenticated. The caller sees that code, and
// the next call on the same channel succeeds.
TEST_F(ChannelTest, UnauthenticatedOnceIsSurfacedAsSuch) {
  server_->FailOnceUnauthenticated(kEcho);
  auto first = Say("a");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().code, StatusCode::kUnauthenticated);
  EXPECT_EQ(Say("b").value(), "echo: b");
}

TEST_F(ChannelTest, DeadlineEndsASlowCall) {
  // The server answers only after the client has given the call up (or after a minute).
  constexpr const char* kSlow = "/test.v1.Echo/Slow";
  auto given_up = std::make_shared<std::promise<bool>>();
  server_->Handle(kSlow, [given_up](ServerCall& call) {
    // WaitGone reports whether the client left within 60 s. The promise carries that answer to the
    // test thread.
    given_up->set_value(call.WaitGone(60s));
    call.Send(Text("too late").SerializeAsString());
  });
  // The connection is made first: under load its TLS handshake alone could outlast the
  // deadline, and a call given up before it was sent never reaches the handler.
  ASSERT_TRUE(Say("warm"));
  StringValue slow;
  // With a 1 s deadline and a handler that holds the call, the client must give up on its own and
  // report kDeadlineExceeded.
  auto reply =
      channel_->Invoke(Context::WithTimeout(Context::Background(), 1s), kSlow, Text("slow"), slow);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, StatusCode::kDeadlineExceeded);
  // Waits at most kPatience for the handler to report, so a call that never reached the server
  // fails the test instead of hanging it.
  auto handled = given_up->get_future();
  ASSERT_EQ(handled.wait_for(pellar::testing::kPatience), std::future_status::ready)
      << "the call never reached the server";
  EXPECT_TRUE(handled.get()) << "the client waited for the server's answer";
  // The connection is still good, and the server learns each call's deadline.
  EXPECT_EQ(Say("next", Context::WithTimeout(Context::Background(), 60s)).value(), "echo: next");
  // grpc-timeout is digits followed by a unit letter. With a 60 s deadline sent in milliseconds,
  // the value is at most 60,000, and more than 50,000 allows for the time used before sending.
  auto timeout = server_->calls().back().headers["grpc-timeout"];
  ASSERT_FALSE(timeout.empty());
  EXPECT_EQ(timeout.back(), 'm');
  EXPECT_LE(std::stoll(timeout), 60'000);
  EXPECT_GT(std::stoll(timeout), 50'000);
}

TEST_F(ChannelTest, ServerStreamEndsNormally) {
  // The kCount handler sends "0" through "4", then ends with OK.
  auto stream = channel_->OpenStream(Context::Background(), kCount, Text("5"));
  ASSERT_TRUE(stream);
  StringValue message;
  for (int i = 0; i < 5; ++i) {
    auto got = (*stream)->Recv(message);
    // Recv gives true with a message, false at the normal end of the stream, or an error.
    ASSERT_TRUE(got && *got) << i;
    EXPECT_EQ(message.value(), std::to_string(i));
  }
  auto end = (*stream)->Recv(message);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);                              // the normal end, not an error
  EXPECT_FALSE((*stream)->Recv(message).value());  // and it stays ended
  (*stream)->CloseSend();
}

TEST_F(ChannelTest, CancelMidStream) {
  std::atomic<int> server_saw_cancel = 0;
  // Replaces kCount with a handler that sends one message, then waits for the client to go away
  // and counts each departure it sees. The counter is atomic because handlers run on server
  // threads.
  server_->Handle(kCount, [&](ServerCall& call) {
    call.Send(Text("first").SerializeAsString());
    if (call.WaitGone(pellar::testing::kPatience)) ++server_saw_cancel;
  });
  // Cancelled before the next receive, or from another thread while it runs (before or
  // during its wait, whichever comes): the receive ends cancelled either way.
  for (bool from_another_thread : {false, true}) {
    SCOPED_TRACE(from_another_thread ? "from another thread" : "before the receive");
    Context context = Context::WithCancel(Context::Background());
    auto stream = channel_->OpenStream(context, kCount, Text("0"));
    ASSERT_TRUE(stream);
    StringValue message;
    // One message is received before the cancel, so the cancel hits a stream that is open and has
    // already delivered data.
    ASSERT_TRUE((*stream)->Recv(message).value());
    std::thread canceller;
    if (from_another_thread)
      canceller = std::thread([&] { context.Cancel(); });
    else
      context.Cancel();
    auto next = (*stream)->Recv(message);
    // Joined before the asserts: a fatal assert leaves the loop, and destroying a joinable
    // std::thread calls std::terminate.
    if (canceller.joinable()) canceller.join();
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().code, StatusCode::kCancelled);
  }
  // After Stop, every handler has finished, so the counter holds its final value, one for each
  // round.
  server_->Stop();  // joins the handlers
  EXPECT_EQ(server_saw_cancel, 2);
}

TEST_F(ChannelTest, ReplyOverTheReceiveLimitFails) {
  // Both cases send a reply of just over 1000 bytes against a 1000-byte limit. Uncompressed, the
  // declared length alone is over the limit. With s2, the repeated letters shrink well below it on
  // the wire, and only the decompressed size is over.
  struct Case {
    const char* name;
    std::string reply;
    bool compress;
  } cases[] = {
      {"declared length", std::string(1001, 'q'), false},
      {"after decompression", std::string(1001, 'q'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->Handle(kEcho, [c](ServerCall& call) { call.Send(Text(c.reply).SerializeAsString()); });
    auto reply = Say("x", Context::Background(),
                     {.compressor = c.compress ? "s2" : "", .max_receive_message_size = 1000});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, StatusCode::kResourceExhausted) << reply.error().message;
  }
  // A prefix that declares more than 20,480,000 bytes fails before the bytes arrive.
  server_->Inject(kEcho, Fault{.kind = Fault::Kind::kOversize, .size = 20'480'001, .times = 1});
  // The injected prefix declares 20,480,001 bytes, one byte over the limit named above.
  auto oversize = Say("x");
  ASSERT_FALSE(oversize);
  EXPECT_EQ(oversize.error().code, StatusCode::kResourceExhausted);
  EXPECT_TRUE(Say("y"));  // the default limit takes the 1001-byte reply
}

TEST_F(ChannelTest, BrokenRepliesFailTheCall) {
  struct Case {
    Fault::Kind kind;
    StatusCode expected;
  } cases[] = {
      {Fault::Kind::kCorruptS2, StatusCode::kInternal},
      {Fault::Kind::kReset, StatusCode::kInternal},
      {Fault::Kind::kDrop, StatusCode::kUnavailable},
  };
  for (const auto& c : cases) {
    // times = 1 limits the fault to the next kEcho call, so the "again" call is served normally.
    server_->Inject(kEcho, Fault{.kind = c.kind, .times = 1});
    auto reply = Say("x");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, c.expected) << static_cast<int>(c.kind);
    EXPECT_EQ(Say("again").value(), "echo: again");  // a dropped connection is made again
  }
  // Two connections in all: of the three faults, only one cost the connection. The others left the
  // first connection in use.
  EXPECT_EQ(server_->connections_accepted(), 2);
}

// After a graceful GOAWAY, the call in progress finishes on the old connection, and the next call
// opens a second connection.
TEST_F(ChannelTest, GracefulGoAwayMovesLaterCallsToANewConnection) {
  server_->Inject(kEcho, Fault{.kind = Fault::Kind::kGoAway, .times = 1});
  EXPECT_EQ(Say("last on the old one").value(), "echo: last on the old one");
  EXPECT_EQ(Say("first on the new one").value(), "echo: first on the new one");
  EXPECT_EQ(server_->connections_accepted(), 2);
}

// Calls the server never processed are sent again: those a GOAWAY left out, and those beyond
// the server's stream limit that went out before its settings arrived.
TEST(ChannelRefusalTest, UnprocessedCallsAreSentAgainOnce) {
  struct Case {
    const char* name;
    uint32_t max_streams;
    bool go_away;
  } cases[] = {{"a limit of one stream", 1, false}, {"a GOAWAY mid-burst", 1000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // max_concurrent_streams is the limit the server announces in its settings. With 1, most of
    // the twelve calls sent at once go beyond it.
    auto server = GrpcServer::Start({.max_concurrent_streams = c.max_streams});
    ASSERT_TRUE(server);
    (*server)->Handle(kEcho, [](ServerCall& call) {
      call.Send(Text("echo: " + RequestText(call)).SerializeAsString());
    });
    (*server)->Handle(kCount, [](ServerCall& call) {
      for (int i = 0; i < 3; ++i) call.Send(Text(std::to_string(i)).SerializeAsString());
    });
    if (c.go_away) (*server)->Inject(kEcho, Fault{.kind = Fault::Kind::kGoAway, .times = 1});
    auto channel =
        Channel::Create({.target = (*server)->target(), .roots_pem = (*server)->roots_pem()});
    ASSERT_TRUE(channel);
    // Odd-numbered threads make a unary echo call and even-numbered threads read a three-message
    // stream, all at once on one channel. Each counts in ok only when its result is complete and
    // correct.
    constexpr int kThreads = 12;
    std::atomic<int> ok = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        const Context background = Context::Background();
        if (t % 2) {
          StringValue reply;
          auto done = (*channel)->Invoke(background, kEcho, Text("x"), reply);
          if (done && reply.value() == "echo: x") ++ok;
          EXPECT_TRUE(done) << done.error().message;
          return;
        }
        auto stream = (*channel)->OpenStream(background, kCount, Text("3"));
        ASSERT_TRUE(stream) << stream.error().message;
        StringValue message;
        int got = 0;
        for (;;) {
          auto next = (*stream)->Recv(message);
          // A failing ASSERT here returns only from the thread's lambda; the missing increment of
          // ok then fails the check after the join.
          ASSERT_TRUE(next) << next.error().message;
          if (!*next) break;
          ++got;
        }
        if (got == 3) ++ok;
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, kThreads);
  }
}

TEST_F(ChannelTest, ManyConcurrentCallsShareOneConnection) {
  // 16 threads of 40 calls each make 640 echo calls in all, and all of them must travel over a
  // single connection.
  constexpr int kThreads = 16, kCalls = 40;
  std::atomic<int> ok = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        std::string text = std::to_string(t) + "/" + std::to_string(i);
        // value_or turns a failed call into a miss instead of throwing from the thread.
        if (Say(text).value_or("") == "echo: " + text) ++ok;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, kThreads * kCalls);
  EXPECT_EQ(server_->connections_accepted(), 1);
}

// The stand-in runs each call on a worker of its own: a call that arrives together with one that
// never ends (a change stream) is still answered.
TEST_F(ChannelTest, ACallBesideOneThatNeverEndsIsAnswered) {
  constexpr const char* kHold = "/test.v1.Echo/Hold";
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Each Hold call blocks in its handler until release is set, so it stays open for the rest of
  // the loop.
  server_->Handle(kHold, [released](ServerCall&) { released.wait(); });
  std::vector<std::thread> holders;
  int answered = 0;
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    // ready works as a barrier for two: the holder thread and this thread each increment it and
    // spin until both have, so the Hold call and the echo call go out at about the same moment.
    std::atomic<int> ready = 0;
    auto together = [&] {
      ++ready;
      while (ready < 2) std::this_thread::yield();
    };
    holders.emplace_back([&] {
      together();
      StringValue reply;
      (void)channel_->Invoke(Context::Background(), kHold, Text("hold"), reply, {});
    });
    together();
    // The 5 s timeout makes a blocked echo call fail instead of hanging the test.
    answered += Say("beside", Context::WithTimeout(Context::Background(), 5s)).has_value();
    // After a successful round r, answered is r + 1. A round without an answer leaves it at r,
    // ends the loop, and fails the expectation below.
    if (answered <= round) break;
  }
  // Releases every blocked Hold handler so those calls end and the holder threads can be joined.
  release.set_value();
  for (auto& t : holders) t.join();
  EXPECT_EQ(answered, kRounds);
}

TEST_F(ChannelTest, UnreachableOrUntrustedServersAreUnavailable) {
  auto other = fakes::MakeTestCertificates();
  ASSERT_TRUE(other);
  // The channel trusts roots from newly made certificates rather than the server's, so certificate
  // verification fails.
  channel_ = MakeChannel(other->ca_pem);
  auto untrusted = Say("x");
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().code, StatusCode::kUnavailable);
  EXPECT_NE(untrusted.error().message.find("certificate"), std::string::npos)
      << untrusted.error().message;

  std::string target = server_->target();
  // Creating a channel to the stopped server's address still succeeds; the failure shows only when
  // a call is made.
  server_->Stop();
  auto channel =
      Channel::Create({.target = target, .roots_pem = fakes::SharedTestCertificates().ca_pem});
  ASSERT_TRUE(channel);
  StringValue reply;
  auto down = (*channel)->Invoke(Context::Background(), kEcho, Text("x"), reply);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().code, StatusCode::kUnavailable);
}

// Create refuses a target without a port and roots that aren't a certificate.
TEST(ChannelOptionsTest, RefusesBadOptions) {
  EXPECT_FALSE(Channel::Create(
      {.target = "localhost", .roots_pem = fakes::SharedTestCertificates().ca_pem}));
  EXPECT_FALSE(Channel::Create({.target = "localhost:1", .roots_pem = "not a certificate"}));
}

}  // namespace
}  // namespace pellar::grpc
