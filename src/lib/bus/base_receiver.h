#pragma once
// The standard subscriber that services embed: events are queued in the order the
// bus delivers them and handled one at a time on the receiver's own thread.

#include <functional>
#include <thread>

#include "lib/bus/event.h"
#include "lib/chan/channel.h"
#include "lib/utils/logger.h"

namespace pellar::bus {

class BaseReceiver : public Subscriber {
 public:
  using Handler = std::function<void(const Event&)>;

  // Starts the handler thread. A handler that throws is reported through `logger`
  // (standard output when null) and the receiver goes on with its next event.
  BaseReceiver(Handler handler, utils::Logger* logger);
  // Handles the events already received, then ends the thread.
  // Unsubscribe first; never destroy a receiver from its own handler.
  ~BaseReceiver() override;
  BaseReceiver(const BaseReceiver&) = delete;
  BaseReceiver& operator=(const BaseReceiver&) = delete;

  // Queues the event for the handler thread and returns at once.
  void Receive(const EventPtr& event) override;

 private:
  void Run();

  Handler handler_;
  utils::Logger* logger_;
  chan::Channel<EventPtr> events_{chan::Mode::kUnbounded};
  std::thread thread_;
};

}  // namespace pellar::bus
