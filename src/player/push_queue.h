#pragma once
// The player's pushes to the interface, sent in the order they were made by a thread of their
// own: the engine's threads, which raise most of them, only queue and never wait for the
// interface.

#include <functional>
#include <string>
#include <thread>

#include "lib/chan/channel.h"
#include "ui/message.h"

namespace pellar::player {

class PushQueue {
 public:
  using SendFunc = std::function<void(const ui::Message&)>;
  // ui::SendMessage when `send` is empty.
  explicit PushQueue(SendFunc send = {});
  // Sends what is queued, then ends its thread.
  ~PushQueue();
  PushQueue(const PushQueue&) = delete;
  PushQueue& operator=(const PushQueue&) = delete;

  // Queues "player.<name>" with its data (none: the push has no "data").
  void Push(std::string_view name, rpc::Data data = std::nullopt);

 private:
  void Run();

  SendFunc send_;
  chan::Channel<ui::Message> queue_{chan::Mode::kUnbounded};
  std::thread thread_;
};

}  // namespace pellar::player
