#include "ui/pusher.h"

#include <string>

#include "ui/message.h"

namespace pellar::ui {

void Pusher::Push(std::string_view type, std::string_view name, const nlohmann::json& data) {
  std::string full(type);
  full.append(".").append(name);
  SendMessage(
      Message{CmdFullName(std::move(full)), data.is_null() ? rpc::Data() : rpc::Data(data)});
}

}  // namespace pellar::ui
