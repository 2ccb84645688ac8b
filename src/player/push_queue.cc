#include "player/push_queue.h"

#include "lib/utils/logger.h"
#include "lib/utils/safe_start.h"

namespace pellar::player {

PushQueue::PushQueue(SendFunc send)
    : send_(send ? std::move(send) : SendFunc(&ui::SendMessage)), thread_([this] { Run(); }) {}

PushQueue::~PushQueue() {
  queue_.Close();
  thread_.join();
}

void PushQueue::Push(std::string_view name, rpc::Data data) {
  queue_.Send(ui::NewPlayerMessage(name, std::move(data)));
}

void PushQueue::Run() {
  while (auto message = queue_.Receive())
    utils::RunGuarded([&] { send_(*message); }, &utils::ErrorLogger());
}

}  // namespace pellar::player
