#pragma once
// Messages pushed to the interface over its open connections.

#include <nlohmann/json.hpp>
#include <string_view>

namespace pellar::interfaces {

class Pusher {
 public:
  virtual ~Pusher() = default;
  // Sends the message `name` of the kind `type` ("library", "info" ...) with its data, object
  // members in the order written; a null `data` sends it without data.
  virtual void Push(std::string_view type, std::string_view name,
                    const nlohmann::ordered_json& data) = 0;
};

// Pushes nothing: for processes and tests without an interface.
class NullPusher final : public Pusher {
 public:
  void Push(std::string_view, std::string_view, const nlohmann::ordered_json&) override {}
};

}  // namespace pellar::interfaces
