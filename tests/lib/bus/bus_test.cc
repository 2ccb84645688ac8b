/*
 * Tests Bus delivery. Subscribers are called in priority order 1, 0, -1 whatever the order of
 * subscription, and other priorities are accepted but never called. Repeating a subscription at
 * one priority delivers once, and Unsubscribe removes the given types at every priority. Events
 * carry their type, data and publishing time, and the free functions act on one process-wide bus.
 * NamedSubscriber writes "name:type" to a TakeLog on the publisher's thread, so each test reads
 * the log directly after Publish.
 */
#include "lib/bus/bus.h"

#include <gtest/gtest.h>

#include "lib/bus/recorder.h"

namespace pellar::bus {
namespace {

using testing::NamedSubscriber;
using testing::TakeLog;
using Entries = std::vector<std::string>;

constexpr EventType kOther = static_cast<EventType>(100);

TEST(BusTest, DeliversByPriorityWhateverTheOrderOfSubscription) {
  struct Case {
    std::vector<Priority> subscription_order;
  } cases[] = {{{-1, 0, 1}}, {{1, 0, -1}}, {{0, -1, 1}}};
  for (const auto& c : cases) {
    Bus bus;
    TakeLog log;
    std::vector<std::unique_ptr<NamedSubscriber>> subscribers;
    for (Priority p : c.subscription_order) {
      // The name is "p" plus the priority, so -1 gives "p-1"; the number after the colon is the
      // event type as NamedSubscriber writes it.
      subscribers.push_back(std::make_unique<NamedSubscriber>("p" + std::to_string(p), log));
      bus.Subscribe(subscribers.back().get(), p, {BusLoggedIn});
    }
    bus.Publish(BusLoggedIn);
    EXPECT_EQ(log.Entries(), (Entries{"p1:4", "p0:4", "p-1:4"}));
  }
}

TEST(BusTest, PrioritiesOutsideTheThreeAreKeptButNeverDelivered) {
  Bus bus;
  TakeLog log;
  NamedSubscriber high("high", log), low("low", log), normal("normal", log);
  bus.Subscribe(&high, 2, {BusLoggedIn});
  bus.Subscribe(&low, -2, {BusLoggedIn});
  bus.Subscribe(&normal, 0, {BusLoggedIn});
  bus.Publish(BusLoggedIn);
  EXPECT_EQ(log.Entries(), (Entries{"normal:4"}));
}

TEST(BusTest, SubscribingTwiceAtOnePriorityDeliversOnceAtTwoPrioritiesTwice) {
  Bus bus;
  TakeLog log;
  NamedSubscriber once("once", log), twice("twice", log);
  bus.Subscribe(&once, 0, {BusNetworkStatus});
  // This call lists BusNetworkStatus twice at the priority once already holds, yet once logs a
  // single entry. twice, subscribed at 1 and at -1, logs on both sides of once at 0.
  bus.Subscribe(&once, 0, {BusNetworkStatus, BusNetworkStatus});
  bus.Subscribe(&twice, 1, {BusNetworkStatus});
  bus.Subscribe(&twice, -1, {BusNetworkStatus});
  bus.Publish(BusNetworkStatus, true);
  EXPECT_EQ(log.Entries(), (Entries{"twice:11", "once:11", "twice:11"}));
}

TEST(BusTest, UnsubscribeRemovesOnlyTheGivenTypesAtEveryPriority) {
  Bus bus;
  TakeLog log;
  NamedSubscriber cache("cache", log);
  bus.Subscribe(&cache, -1, {BusSettingsChanged, BusLoggedOut});
  bus.Subscribe(&cache, 1, {BusSettingsChanged});
  // This drops BusSettingsChanged at both -1 and 1 but keeps BusLoggedOut at -1, so only the
  // second publish logs.
  bus.Unsubscribe(&cache, {BusSettingsChanged});
  bus.Publish(BusSettingsChanged);
  bus.Publish(BusLoggedOut);
  bus.Unsubscribe(&cache, {kOther});  // never subscribed: nothing happens
  EXPECT_EQ(log.Entries(), (Entries{"cache:2"}));
}

TEST(BusTest, EventCarriesTypeDataAndTimeOfPublishing) {
  Bus bus;
  struct Keeper : Subscriber {
    // Storing the EventPtr lets the test inspect the event after Publish returns.
    void Receive(const EventPtr& e) override { event = e; }
    EventPtr event;
  } keeper;
  bus.Subscribe(&keeper, 0, {BusUpSyncItemAdded});
  bus.Publish(BusLoggedIn, 1);  // nobody listens: dropped
  auto before = std::chrono::system_clock::now();
  bus.Publish(BusUpSyncItemAdded, std::string("item"));
  ASSERT_NE(keeper.event, nullptr);
  EXPECT_EQ(keeper.event->type, BusUpSyncItemAdded);
  EXPECT_EQ(std::any_cast<std::string>(keeper.event->data), "item");
  // The timestamp must lie between a time taken before Publish and one taken after it.
  EXPECT_GE(keeper.event->timestamp, before);
  EXPECT_LE(keeper.event->timestamp, std::chrono::system_clock::now());
}

TEST(BusTest, ProcessBusIsOneObject) {
  // Start returns the same object as BusInstance, and the free Subscribe, Publish and Unsubscribe
  // reach it. kOther is logged once, because the second publish comes after unsubscribing.
  Bus& started = Start();
  EXPECT_EQ(&started, &BusInstance());
  TakeLog log;
  NamedSubscriber s("s", log);
  Subscribe(&s, 1, {kOther});
  Publish(kOther);
  Unsubscribe(&s, {kOther});
  Publish(kOther);
  EXPECT_EQ(log.Entries(), (Entries{"s:100"}));
}

}  // namespace
}  // namespace pellar::bus
