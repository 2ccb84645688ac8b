/*
 * Tests BaseReceiver, which runs a handler for the events a Bus hands it. Handlers run on a thread
 * other than the publisher's, and one publisher's events arrive in the order sent. Every
 * subscriber sees the same overall order, and an exception in one handler is logged while delivery
 * goes on. Handlers may publish, subscribe and unsubscribe without deadlock, and destruction
 * finishes events already received. Each wait goes through Counter::WaitFor with a bounded time,
 * so a hang fails the test instead of blocking it.
 */
#include "lib/bus/base_receiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "lib/bus/bus.h"
#include "lib/bus/recorder.h"
#include "lib/thread/mutex.h"

namespace pellar::bus {
namespace {

using testing::Counter;
using testing::RecordingLogger;

constexpr EventType kWork = static_cast<EventType>(100);
constexpr EventType kEcho = static_cast<EventType>(101);

// A receiver that keeps the integer payloads it handles.
struct Keeping {
  thread::Mutex mutex;
  std::vector<int> seen GUARDED_BY(mutex);
  Counter handled;
  // The handler runs on the receiver's thread while Seen is called from the test thread, hence the
  // mutex. The handled count is added after the push, so a WaitFor that succeeds sees the value in
  // seen. The nullptr means no logger.
  BaseReceiver receiver{[this](const Event& e) {
                          {
                            thread::MutexLock lock(mutex);
                            seen.push_back(std::any_cast<int>(e.data));
                          }
                          handled.Add();
                        },
                        nullptr};
  std::vector<int> Seen() {
    thread::MutexLock lock(mutex);
    return seen;
  }
};

TEST(BaseReceiverTest, HandlesOnePublishersEventsInOrderOnItsOwnThread) {
  Bus bus;
  std::thread::id handler_thread;
  Counter handled;
  // seen is read only after handled.WaitFor returns; that wait goes through Counter's mutex, which
  // orders it after every push.
  std::vector<int> seen;
  BaseReceiver receiver(
      [&](const Event& e) {
        handler_thread = std::this_thread::get_id();
        seen.push_back(std::any_cast<int>(e.data));
        handled.Add();
      },
      nullptr);
  bus.Subscribe(&receiver, 0, {kWork});
  for (int i = 0; i < 500; ++i) bus.Publish(kWork, i);
  ASSERT_TRUE(handled.WaitFor(500));
  std::vector<int> want(500);
  for (int i = 0; i < 500; ++i) want[i] = i;
  EXPECT_EQ(seen, want);
  // The id written on the handler thread differs from the test thread's, showing that Publish did
  // not run the handler itself.
  EXPECT_TRUE(handler_thread != std::this_thread::get_id());
  bus.Unsubscribe(&receiver, {kWork});
}

TEST(BaseReceiverTest, EverySubscriberSeesOneOrderUnderConcurrentPublishers) {
  Bus bus;
  Keeping a, b, c;
  bus.Subscribe(&a.receiver, 1, {kWork});
  bus.Subscribe(&b.receiver, 0, {kWork});
  bus.Subscribe(&c.receiver, -1, {kWork});
  // Each payload is p*kEach+i, so v/kEach gives the publisher and v%kEach its index: 2503 is
  // publisher 2's event 503.
  constexpr int kPublishers = 4, kEach = 1000;
  std::vector<std::thread> publishers;
  for (int p = 0; p < kPublishers; ++p)
    publishers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) bus.Publish(kWork, p * kEach + i);
    });
  for (auto& t : publishers) t.join();
  for (Keeping* k : {&a, &b, &c}) ASSERT_TRUE(k->handled.WaitFor(kPublishers * kEach));
  EXPECT_EQ(a.Seen(), b.Seen());
  EXPECT_EQ(a.Seen(), c.Seen());
  // Starting at -1 lets each publisher's first index, 0, pass the greater-than check.
  std::vector<int> last(kPublishers, -1);  // each publisher's events in its order
  for (int v : a.Seen()) {
    EXPECT_GT(v % kEach, last[v / kEach]);
    last[v / kEach] = v % kEach;
  }
  for (Keeping* k : {&a, &b, &c}) bus.Unsubscribe(&k->receiver, {kWork});
}

TEST(BaseReceiverTest, ACrashingHandlerIsReportedAndTheBusGoesOn) {
  Bus bus;
  RecordingLogger logger;
  Counter crashing_handled;
  BaseReceiver crashing(
      [&](const Event& e) {
        // The count is added before the throw, so all three events count even though the one with
        // payload 1 fails.
        crashing_handled.Add();
        if (std::any_cast<int>(e.data) == 1) throw std::runtime_error("handler failed");
      },
      &logger);
  Keeping other;
  bus.Subscribe(&crashing, 1, {kWork});
  bus.Subscribe(&other.receiver, 0, {kWork});
  for (int i = 0; i < 3; ++i) bus.Publish(kWork, i);
  ASSERT_TRUE(crashing_handled.WaitFor(3));
  ASSERT_TRUE(other.handled.WaitFor(3));
  // The subscriber at the lower priority still gets event 1, the one that threw in the
  // higher-priority handler.
  EXPECT_EQ(other.Seen(), (std::vector<int>{0, 1, 2}));
  auto reports = logger.Reports();
  ASSERT_EQ(reports.size(), 1u);
  // rfind with position 0 returning 0 checks that the report starts with this text; the stack that
  // follows it varies.
  EXPECT_EQ(reports[0].rfind("recovered from unhandled panic:\nhandler failed\nstack:\n", 0), 0u);
  bus.Unsubscribe(&crashing, {kWork});
  bus.Unsubscribe(&other.receiver, {kWork});
}

// A handler that publishes while other threads publish: with a hand-over that waits
// on handlers this deadlocks; here every event must arrive in bounded time.
TEST(BaseReceiverTest, HandlerThatPublishesUnderLoadDoesNotDeadlock) {
  Bus bus;
  constexpr int kPublishers = 4, kEach = 2000;
  constexpr size_t kTotal = kPublishers * kEach;
  Counter echoes, works;
  // Like the account service: reacts to an event by publishing another one.
  BaseReceiver echoing(
      [&](const Event& e) {
        if (e.type == kWork) {
          works.Add();
          bus.Publish(kEcho, e.data);
        } else {
          echoes.Add();
        }
      },
      nullptr);
  Keeping watcher;  // takes both kinds behind the echoing one
  // echoing, at priority 1, publishes a kEcho for each kWork it handles. watcher, at -1, takes
  // both kinds, so it must reach 2*kTotal, which is 16000 events.
  bus.Subscribe(&echoing, 1, {kWork, kEcho});
  bus.Subscribe(&watcher.receiver, -1, {kWork, kEcho});
  std::vector<std::thread> publishers;
  for (int p = 0; p < kPublishers; ++p)
    publishers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) bus.Publish(kWork, p * kEach + i);
    });
  for (auto& t : publishers) t.join();
  ASSERT_TRUE(works.WaitFor(kTotal));
  ASSERT_TRUE(echoes.WaitFor(kTotal));
  ASSERT_TRUE(watcher.handled.WaitFor(2 * kTotal));
  bus.Unsubscribe(&echoing, {kWork, kEcho});
  bus.Unsubscribe(&watcher.receiver, {kWork, kEcho});
}

TEST(BaseReceiverTest, HandlerMaySubscribeAndUnsubscribe) {
  Bus bus;
  Keeping late;
  Counter handled;
  BaseReceiver first(
      [&](const Event& e) {
        // Subscribing while handling 0 and unsubscribing while handling 2 make late see exactly 1
        // and 2: event 0 comes before the subscription and event 3 after the unsubscription.
        if (std::any_cast<int>(e.data) == 0) bus.Subscribe(&late.receiver, 0, {kWork});
        if (std::any_cast<int>(e.data) == 2) bus.Unsubscribe(&late.receiver, {kWork});
        handled.Add();
      },
      nullptr);
  bus.Subscribe(&first, 1, {kWork});
  for (int i = 0; i < 4; ++i) {
    bus.Publish(kWork, i);
    // Waiting after each publish keeps one event in flight at a time, so each change made by the
    // handler is in place before the next publish.
    ASSERT_TRUE(handled.WaitFor(i + 1));  // the handler's change applies to later events
  }
  ASSERT_TRUE(late.handled.WaitFor(2));
  bus.Unsubscribe(&first, {kWork});
  EXPECT_EQ(late.Seen(), (std::vector<int>{1, 2}));
}

TEST(BaseReceiverTest, DestructionHandlesWhatWasReceivedThenEnds) {
  Bus bus;
  std::atomic<int> handled = 0;
  std::atomic<bool> go = false;
  {
    BaseReceiver receiver(
        [&](const Event&) {
          while (!go) std::this_thread::yield();
          ++handled;
        },
        nullptr);
    bus.Subscribe(&receiver, 0, {kWork});
    for (int i = 0; i < 10; ++i) bus.Publish(kWork, i);  // never waits on the busy handler
    bus.Unsubscribe(&receiver, {kWork});
    bus.Publish(kWork, 10);  // no longer delivered
    go = true;
  }
  EXPECT_EQ(handled, 10);
}

}  // namespace
}  // namespace pellar::bus
