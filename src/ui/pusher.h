#pragma once
// The pusher that services are given: each push goes to the interface through SendMessage.

#include "interfaces/pusher.h"

namespace pellar::ui {

class Pusher final : public interfaces::Pusher {
 public:
  void Push(std::string_view type, std::string_view name, const nlohmann::json& data) override;
};

}  // namespace pellar::ui
