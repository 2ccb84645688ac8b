#include "rpc/hub.h"

namespace pellar::rpc {

// One lock covers membership, held messages and the hand-over into a client's queue (which
// never waits), so a message is either held or queued, never both or neither, and held
// messages keep their order.

void Hub::Register(const std::shared_ptr<Client>& client) {
  thread::MutexLock lock(mutex_);
  clients_.emplace(client->id(), client);
  auto held = held_.extract(client->id());
  if (held.empty()) return;
  for (auto& message : held.mapped()) client->Deliver(std::move(message), true);
}

void Hub::Unregister(const std::shared_ptr<Client>& client) {
  thread::MutexLock lock(mutex_);
  auto [first, last] = clients_.equal_range(client->id());
  for (auto it = first; it != last; ++it) {
    if (it->second == client) {
      clients_.erase(it);
      break;
    }
  }
  std::vector<std::string> unsent = client->CloseQueue();
  if (unsent.empty()) return;
  if (auto other = FindLocked(client->id())) {
    for (auto& message : unsent) other->Deliver(std::move(message), true);
    return;
  }
  auto& held = held_[client->id()];
  held.insert(held.begin(), std::make_move_iterator(unsent.begin()),
              std::make_move_iterator(unsent.end()));
}

void Hub::Send(std::string_view id, std::string message) {
  thread::MutexLock lock(mutex_);
  // A registered client's queue is open: only Unregister closes it, under this lock.
  if (auto client = FindLocked(id)) {
    client->Deliver(std::move(message), true);
    return;
  }
  held_[std::string(id)].push_back(std::move(message));
}

bool Hub::HasClient(std::string_view id) const {
  thread::MutexLock lock(mutex_);
  return FindLocked(id) != nullptr;
}

std::vector<std::shared_ptr<Client>> Hub::Clients() const {
  thread::MutexLock lock(mutex_);
  std::vector<std::shared_ptr<Client>> all;
  for (const auto& [id, client] : clients_) all.push_back(client);
  return all;
}

std::shared_ptr<Client> Hub::FindLocked(std::string_view id) const {
  auto it = clients_.find(std::string(id));
  return it == clients_.end() ? nullptr : it->second;
}

}  // namespace pellar::rpc
