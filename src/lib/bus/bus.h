#pragma once
// The event bus: services announce changes by number and react to each other's
// announcements without knowing each other.
//
// Delivery: Publish hands the event, under the bus lock, to the subscribers of its
// number, priority 1 first, then 0, then -1. Since every Publish delivers under the
// one lock, all subscribers see events in one order, and one publisher's events in
// the order it published them. A subscriber's Receive only queues the event
// (BaseReceiver), so nobody waits on a handler: a handler may publish, subscribe and
// unsubscribe without a deadlock.

#include <any>
#include <initializer_list>
#include <map>
#include <vector>

#include "lib/bus/event.h"
#include "lib/thread/mutex.h"

namespace pellar::bus {

class Bus {
 public:
  Bus() = default;
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Registers the subscriber for each type at the priority; a registration that exists
  // stays as it is. At two priorities of one type it receives that type twice.
  void Subscribe(Subscriber* subscriber, Priority priority, std::initializer_list<EventType> types);
  // Removes the subscriber from each type at every priority. Once it returns, no
  // delivery to the subscriber for those types is under way.
  void Unsubscribe(Subscriber* subscriber, std::initializer_list<EventType> types);
  // Makes the event with the current time and delivers it; never fails, never waits on
  // a handler. An event nobody subscribed to is dropped.
  void Publish(EventType type, std::any data = {});

 private:
  using ByPriority = std::map<Priority, std::vector<Subscriber*>>;
  thread::Mutex mutex_;
  std::map<EventType, ByPriority> subscriptions_ GUARDED_BY(mutex_);
};

// The process-wide bus: made by Start during start-up (or by the first use of
// BusInstance), it lives until the process ends.
Bus& Start();
Bus& BusInstance();

// The operations of the process-wide bus.
inline void Subscribe(Subscriber* subscriber, Priority priority,
                      std::initializer_list<EventType> types) {
  BusInstance().Subscribe(subscriber, priority, types);
}
inline void Unsubscribe(Subscriber* subscriber, std::initializer_list<EventType> types) {
  BusInstance().Unsubscribe(subscriber, types);
}
inline void Publish(EventType type, std::any data = {}) {
  BusInstance().Publish(type, std::move(data));
}

}  // namespace pellar::bus
