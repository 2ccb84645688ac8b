#include "lib/event_loop/event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include <boost/asio/post.hpp>

#include "testing/eventually.h"

namespace pellar::event_loop {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;

int ThreadCount() {
  return static_cast<int>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// Tasks that hold every thread past stuck_after are replaced, so the loop still runs its other
// work; once they end, the replacements go and the loop has its own threads again.
TEST(EventLoopTest, StuckTasksAreReplacedAndTheLoopShrinksBack) {
  const int before = ThreadCount();
  EventLoop loop({.threads = 2, .stuck_after = 20ms});
  ASSERT_TRUE(
      Eventually([&] { return ThreadCount() == before + 3; }, 10s, 1ms));  // and the watchdog
  std::atomic<bool> release = false;
  std::atomic<int> held = 0;
  for (int i = 0; i < 2; ++i)
    loop.Run([&] {
      ++held;
      release.wait(false);
    });
  ASSERT_TRUE(Eventually([&] { return held == 2; }, 10s, 1ms));
  std::promise<void> ran;
  loop.Run([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_LE(ThreadCount(), before + 3 + 2);  // at most one replacement for each stuck task
  release = true;
  release.notify_all();
  EXPECT_TRUE(Eventually([&] { return ThreadCount() == before + 3; }, 10s, 1ms));
}

// RunAndWait returns once its function has run on the strand: from outside the loop, from a
// loop thread while the strand is busy on another, and from inside the strand itself.
TEST(EventLoopTest, RunAndWaitReturnsOnceItsFunctionRanOnTheStrand) {
  EventLoop loop({.threads = 4});
  Strand strand = loop.MakeStrand();
  int counter = 0;  // the strand's only
  std::atomic<int> returned_after_run = 0, calls = 0;
  auto run_and_check = [&] {
    bool ran = false;
    EventLoop::RunAndWait(strand, [&] {
      ran = strand.running_in_this_thread();
      ++counter;
    });
    if (ran) ++returned_after_run;
    ++calls;
  };
  for (int i = 0; i < 100; ++i) {
    boost::asio::post(strand, [&] {
      ++counter;
      std::this_thread::sleep_for(50us);  // keeps the strand busy: the behaviour under test
    });
  }
  loop.Run(run_and_check);
  boost::asio::post(strand, run_and_check);
  run_and_check();
  ASSERT_TRUE(Eventually([&] { return calls == 3; }, 10s, 1ms));
  EXPECT_EQ(returned_after_run, 3);
  int seen = 0;
  EventLoop::RunAndWait(strand, [&] { seen = counter; });
  EXPECT_EQ(seen, 103);
}

}  // namespace
}  // namespace pellar::event_loop
