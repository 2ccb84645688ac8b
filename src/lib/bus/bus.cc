/*
 * Keeps a subscriber list for each event number and priority under one mutex. Publish builds one
 * shared event and walks the lists in the fixed order 1, 0, -1. The process-wide bus is made once,
 * on first use, and is never destroyed.
 */
#include "lib/bus/bus.h"

#include <algorithm>
#include <memory>

#include "lib/utils/process_instance.h"

namespace pellar::bus {
namespace {
// Subscribe stores any priority, but Publish looks up only these three.
constexpr Priority kDeliveryOrder[] = {1, 0, -1};
}

void Bus::Subscribe(Subscriber* subscriber, Priority priority,
                    std::initializer_list<EventType> types) {
  thread::MutexLock lock(mutex_);
  for (EventType type : types) {
    auto& subscribers = subscriptions_[type][priority];
    // The linear check keeps one entry per subscriber, type and priority, so subscribing twice at
    // the same priority still delivers once.
    if (std::find(subscribers.begin(), subscribers.end(), subscriber) == subscribers.end())
      subscribers.push_back(subscriber);
  }
}

void Bus::Unsubscribe(Subscriber* subscriber, std::initializer_list<EventType> types) {
  thread::MutexLock lock(mutex_);
  for (EventType type : types) {
    auto found = subscriptions_.find(type);
    if (found == subscriptions_.end()) continue;
    for (auto& [priority, subscribers] : found->second) std::erase(subscribers, subscriber);
  }
}

void Bus::Publish(EventType type, std::any data) {
  // The timestamp is taken before the lock, so two publishers' events can be delivered in an order
  // their timestamps do not show.
  auto event =
      std::make_shared<const Event>(Event{type, std::move(data), std::chrono::system_clock::now()});
  thread::MutexLock lock(mutex_);
  auto found = subscriptions_.find(type);
  if (found == subscriptions_.end()) return;
  for (Priority priority : kDeliveryOrder) {
    auto at = found->second.find(priority);
    if (at == found->second.end()) continue;
    for (Subscriber* subscriber : at->second) subscriber->Receive(event);
  }
}

namespace {
constinit utils::ProcessInstance<Bus> process_bus;  // receivers may publish until exit
}  // namespace

Bus& BusInstance() {
  return **process_bus.Make([] { return std::make_unique<Bus>(); });
}

Bus& Start() { return BusInstance(); }

}  // namespace pellar::bus
