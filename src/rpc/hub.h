#pragma once
// The connected clients by id, and the messages held for ids that have none connected.

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/thread/mutex.h"

namespace pellar::rpc {

// A connection as the hub sees it.
class Client {
 public:
  virtual ~Client() = default;
  // The id the client gave with the query key "id" ("app", "main"; may be empty).
  const std::string& id() const { return id_; }
  // Queues an encoded message for writing and returns at once; false, the message dropped,
  // once the queue is closed. A push (a message sent by id) is given back on close.
  virtual bool Deliver(std::string message, bool push) = 0;
  // Closes the queue; the pushes not yet taken by the writer, in order.
  virtual std::vector<std::string> CloseQueue() = 0;

 protected:
  std::string id_;
};

class Hub {
 public:
  // Adds the client and hands it, in order, what is held for its id.
  void Register(const std::shared_ptr<Client>& client) EXCLUDES(mutex_);
  // Removes the client and closes its queue. Its pushes not yet written go to another client
  // with its id, or are held again ahead of any held later.
  void Unregister(const std::shared_ptr<Client>& client) EXCLUDES(mutex_);
  // Hands the message to a connected client with this id, or holds it until one connects.
  void Send(std::string_view id, std::string message) EXCLUDES(mutex_);
  bool HasClient(std::string_view id) const EXCLUDES(mutex_);
  std::vector<std::shared_ptr<Client>> Clients() const EXCLUDES(mutex_);

 private:
  std::shared_ptr<Client> FindLocked(std::string_view id) const REQUIRES(mutex_);

  mutable thread::Mutex mutex_;
  std::unordered_multimap<std::string, std::shared_ptr<Client>> clients_ GUARDED_BY(mutex_);
  std::unordered_map<std::string, std::deque<std::string>> held_ GUARDED_BY(mutex_);
};

}  // namespace pellar::rpc
