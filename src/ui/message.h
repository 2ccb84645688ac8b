#pragma once
// Pushes to the interface: messages {cmd, data} to the WebSocket client "app", named by a
// kind and a name ("player.trackPlaying"). Any thread may push; a push never waits for the
// interface, and one sent while it is not connected is delivered, in order, when it connects.

#include <string>
#include <string_view>

#include "rpc/message.h"

namespace pellar::ui {

// A push's full name: the kind, a dot and the name.
class CmdFullName {
 public:
  explicit CmdFullName(std::string text) : text_(std::move(text)) {}
  const std::string& str() const { return text_; }
  std::string Type() const;  // the part before the first dot
  std::string Name() const;  // the part after it

 private:
  std::string text_;
};

struct Message {
  CmdFullName type;
  rpc::Data data;  // none: the push has no "data"
};

Message NewAccountMessage(std::string_view name, rpc::Data data = std::nullopt);
Message NewInfoMessage(std::string_view name, rpc::Data data = std::nullopt);
Message NewLibraryMessage(std::string_view name, rpc::Data data = std::nullopt);
Message NewPlayerMessage(std::string_view name, rpc::Data data = std::nullopt);
Message NewUpdateMessage(std::string_view name, rpc::Data data = std::nullopt);
Message NewUploaderMessage(std::string_view name, rpc::Data data = std::nullopt);  // "upload"

// Sends the push to "app" through the process-wide WebSocket server; one that is not in the
// list of pushes (interfaces/pushes.h) is logged as an error, and sent.
void SendMessage(const Message& message);

// The list of pushes as COMMANDS.md gives it after the commands (Markdown).
std::string PushList();

}  // namespace pellar::ui
