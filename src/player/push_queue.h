#pragma once
// The player's pushes to the interface, sent in the order they were made by a thread of their
// own: the engine's threads, which raise most of them, only queue and never wait for the
// interface.

#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "interfaces/pusher.h"
#include "lib/chan/channel.h"
#include "rpc/message.h"
#include "ui/pusher.h"

namespace pellar::player {

class PushQueue {
 public:
  // Pushes through `pusher`, which outlives the queue; to the interface (ui::Pusher) when null.
  explicit PushQueue(interfaces::Pusher* pusher = nullptr);
  // Sends what is queued, then ends its thread.
  ~PushQueue();
  PushQueue(const PushQueue&) = delete;
  PushQueue& operator=(const PushQueue&) = delete;

  // Queues "player.<name>" with its data (none: the push has no "data").
  void Push(std::string_view name, rpc::Data data = std::nullopt);

 private:
  struct Queued {
    std::string name;
    nlohmann::json data;  // null: none
  };
  void Run();

  ui::Pusher to_interface_;
  interfaces::Pusher& pusher_;
  chan::Channel<Queued> queue_{chan::Mode::kUnbounded};
  std::thread thread_;
};

}  // namespace pellar::player
