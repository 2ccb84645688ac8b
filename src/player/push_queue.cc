/*
 * Callers only queue pushes in an unbounded channel, and one thread takes them out in order and
 * hands each to the pusher. Declared last, thread_ starts only after the pusher and channel exist.
 */
#include "player/push_queue.h"

#include "lib/utils/logger.h"
#include "lib/utils/safe_start.h"

namespace pellar::player {

PushQueue::PushQueue(interfaces::Pusher* pusher)
    : pusher_(pusher ? *pusher : to_interface_), thread_([this] { Run(); }) {}

PushQueue::~PushQueue() {
  // Run's loop ends only when Receive gives nothing, which closing brings about; join waits for
  // that.
  queue_.Close();
  thread_.join();
}

void PushQueue::Push(std::string_view name, rpc::Data data) {
  queue_.Send(Queued{std::string(name), data ? std::move(*data) : nlohmann::json()});
}

void PushQueue::Run() {
  while (auto queued = queue_.Receive())
    utils::RunGuarded([&] { pusher_.Push("player", queued->name, queued->data); },
                      &utils::ErrorLogger());
}

}  // namespace pellar::player
