#include "lib/chan/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace pellar::chan {
namespace {

using namespace std::chrono_literals;

TEST(ChannelTest, UnboundedKeepsOrderAndDrainsAfterClose) {
  Channel<int> ch(Mode::kUnbounded);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ch.Send(i));
  ch.Close();
  EXPECT_FALSE(ch.Send(9));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ch.Receive(), i);
  EXPECT_EQ(ch.Receive(), std::nullopt);
}

TEST(ChannelTest, TryReceiveNeverWaitsAndReleasesAnUnbufferedSender) {
  Channel<int> unbounded(Mode::kUnbounded);
  EXPECT_EQ(unbounded.TryReceive(), std::nullopt);
  unbounded.Send(1);
  unbounded.Send(2);
  unbounded.Close();
  EXPECT_EQ(unbounded.TryReceive(), 1);
  EXPECT_EQ(unbounded.TryReceive(), 2);
  EXPECT_EQ(unbounded.TryReceive(), std::nullopt);

  Channel<int> unbuffered(Mode::kUnbuffered);
  std::thread sender([&] { unbuffered.Send(7); });
  std::optional<int> got;
  while (!(got = unbuffered.TryReceive())) std::this_thread::yield();
  sender.join();  // returns only because the value was taken
  EXPECT_EQ(got, 7);
}

TEST(ChannelTest, UnbufferedSendReturnsOnlyOnceTaken) {
  Channel<int> ch(Mode::kUnbuffered);
  std::atomic<bool> sent = false;
  std::thread sender([&] {
    ch.Send(7);
    sent = true;
  });
  while (ch.Size() == 0) std::this_thread::yield();  // the value is queued
  // Only time can show that Send has not returned: a short wait in which it must not.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(sent);
  EXPECT_EQ(ch.Receive(), 7);
  sender.join();
  EXPECT_TRUE(sent);
}

// A stop requested before the receive, or from another thread while it runs (before or
// during its wait, whichever comes), ends it with nothing.
TEST(ChannelTest, StopEndsAWaitingReceive) {
  for (bool before : {true, false}) {
    SCOPED_TRACE(before ? "before the receive" : "while it runs");
    Channel<int> ch(Mode::kUnbuffered);
    std::stop_source stop;
    if (before) stop.request_stop();
    std::optional<int> got = 1;
    std::thread receiver([&] { got = ch.Receive(stop.get_token()); });
    if (!before) stop.request_stop();
    receiver.join();
    EXPECT_EQ(got, std::nullopt);
  }
}

}  // namespace
}  // namespace pellar::chan
