#pragma once
// Pushes to the interface: messages {cmd, data} to the WebSocket client "app", named by a
// kind and a name ("player.trackPlaying"). Any thread may push; a push never waits for the
// interface, and one sent while it is not connected is delivered, in order, when it connects.

#include <string>

#include "interfaces/pusher.h"

namespace pellar::ui {

// The pusher that services are given: each push goes to "app" through the process-wide
// WebSocket server; one that is not in the list of pushes (interfaces/pushes.h) is logged as
// an error, and sent.
class Pusher final : public interfaces::Pusher {
 public:
  void Push(std::string_view type, std::string_view name,
            const nlohmann::ordered_json& data) override;
};

// The list of pushes as COMMANDS.md gives it after the commands (Markdown).
std::string PushList();

}  // namespace pellar::ui
