#pragma once
// What travels on the event bus.

#include <any>
#include <chrono>
#include <cstdint>
#include <memory>

namespace pellar::bus {

// The number of an event. Any number may be published; these are the ones in use.
enum EventType : int32_t {
  BusLogoutRequested = 1,
  BusLoggedOut = 2,  // data: the account information as it was before sign-out
  BusLoginRequested = 3,
  BusLoggedIn = 4,  // data: the account information
  BusReserved5 = 5,
  BusUploadSucceeded = 7,
  BusUploadFailed = 8,      // data: the error
  BusUpSyncItemAdded = 9,   // data: the queued up-sync item
  BusNetworkStatus = 11,    // data: bool, true when the network is up
  BusSettingsChanged = 12,  // data: the new settings
  BusPersistentCacheMoved = 13,
  BusLibraryPulled = 14,  // a pull of the cloud library has stored its records
};

// Subscribers receive an event at priority 1 first, then 0, then -1; other
// priorities are kept but never receive anything.
using Priority = int8_t;

struct Event {
  EventType type;
  std::any data;  // empty when the event has no data
  std::chrono::system_clock::time_point timestamp;
};

// Every subscriber of an event shares one immutable copy of it.
using EventPtr = std::shared_ptr<const Event>;

// A listener on the bus; its identity is the object itself.
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  // Takes one event. Called with the bus's lock held, in the bus's delivery order: it
  // must return at once and must not call the bus (BaseReceiver queues the event).
  virtual void Receive(const EventPtr& event) = 0;
};

}  // namespace pellar::bus
