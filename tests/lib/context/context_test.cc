/*
 * Tests Context trees. Cancel reaches descendants but not ancestors, and a passed deadline ends
 * WaitFor with a deadline error. Cancel wakes a waiter and runs OnDone callbacks once. A child's
 * deadline is capped by its parent's.
 */
#include "lib/context/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace pellar {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancelReachesChildrenNotParents) {
  Context root = Context::Background();
  Context child = Context::WithCancel(root);
  Context grandchild = Context::WithCancel(child);
  child.Cancel();
  EXPECT_FALSE(root.Done());
  ASSERT_TRUE(grandchild.Done());
  EXPECT_EQ(grandchild.Err()->message(), "context canceled");
  EXPECT_TRUE(grandchild.Err()->is(ErrorCode::kCanceled));
}

TEST(ContextTest, DeadlineEndsWaitWithDeadlineError) {
  Context ctx = Context::WithTimeout(Context::Background(), 20ms);
  auto start = Context::Clock::now();
  EXPECT_TRUE(ctx.WaitFor(5s));
  // The 2s bound shows that the 20ms deadline ended the wait rather than the 5s limit, with
  // WaitFor returning true.
  EXPECT_LT(Context::Clock::now() - start, 2s);
  EXPECT_EQ(ctx.Err()->message(), "context deadline exceeded");
}

TEST(ContextTest, CancelWakesWaiterAndRunsCallbacksOnce) {
  Context ctx = Context::WithCancel(Context::Background());
  int calls = 0;
  ctx.OnDone([&] { ++calls; });
  std::thread t([&] {
    ctx.Cancel();
    // The repeated Cancel must not run the callback again, so calls stays at 1.
    ctx.Cancel();
  });
  EXPECT_TRUE(ctx.WaitFor(5s));
  t.join();
  EXPECT_EQ(calls, 1);
  ctx.OnDone([&] { ++calls; });  // already done: runs at once
  EXPECT_EQ(calls, 2);
}

TEST(ContextTest, ChildInheritsEarlierParentDeadline) {
  Context parent = Context::WithTimeout(Context::Background(), 10ms);
  Context child = Context::WithTimeout(parent, 1h);
  // The child asked for an hour but takes the parent's 10ms deadline, so its wait ends well within
  // 5s.
  EXPECT_EQ(child.Deadline(), parent.Deadline());
  EXPECT_TRUE(child.WaitFor(5s));
}

}  // namespace
}  // namespace pellar
