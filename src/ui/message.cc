/*
 * Builds and sends pushes to the interface. Each New*Message function passes a fixed kind and the
 * caller's name to Make, which joins them into a CmdFullName. SendMessage hands the message to the
 * WebSocket server's "app" client and, at debug level, logs it with secrets redacted. PushList
 * renders interfaces::kPushes as a Markdown table.
 */
#include "ui/message.h"

#include "interfaces/pushes.h"
#include "lib/log/log.h"
#include "lib/utils/logger.h"
#include "rpc/redact.h"
#include "rpc/ws_server.h"

namespace pellar::ui {
namespace {

Message Make(std::string_view kind, std::string_view name, rpc::Data data) {
  std::string full(kind);
  full.append(".").append(name);
  return Message{CmdFullName(std::move(full)), std::move(data)};
}

}  // namespace

// With no dot, find returns npos and substr(0, npos) keeps the whole text, so Type is the full
// name and Name is empty; "player.trackPlaying" gives "player" and "trackPlaying".
std::string CmdFullName::Type() const { return text_.substr(0, text_.find('.')); }

std::string CmdFullName::Name() const {
  auto dot = text_.find('.');
  return dot == std::string::npos ? std::string() : text_.substr(dot + 1);
}

Message NewAccountMessage(std::string_view name, rpc::Data data) {
  return Make("account", name, std::move(data));
}
Message NewInfoMessage(std::string_view name, rpc::Data data) {
  return Make("info", name, std::move(data));
}
Message NewLibraryMessage(std::string_view name, rpc::Data data) {
  return Make("library", name, std::move(data));
}
Message NewPlayerMessage(std::string_view name, rpc::Data data) {
  return Make("player", name, std::move(data));
}
Message NewUpdateMessage(std::string_view name, rpc::Data data) {
  return Make("update", name, std::move(data));
}
Message NewUploaderMessage(std::string_view name, rpc::Data data) {
  return Make("upload", name, std::move(data));
}

void SendMessage(const Message& message) {
  if (!interfaces::IsListedPush(message.type.str()))
    log::Error("a push not in the list of pushes (interfaces/pushes.h) is sent",
               {{"push", message.type.str()}});
  // Encoding cannot fail (invalid UTF-8 is replaced), so every push is sent.
  rpc::WSServerInstance().SendMessage("app", "", message.type.str(), message.data, "");
  // The JSON dump and redaction run only when debug logging is on, so ordinary sends skip that
  // work.
  if (log::Enabled(log::Level::kDebug)) {
    std::string data = message.data ? rpc::DumpJson(rpc::RedactSecrets(*message.data)) : "<nil>";
    log::Debug(
        utils::Sprintf("send a message to ui: %v", {"{" + message.type.str() + " " + data + "}"}));
  }
}

std::string PushList() {
  std::string list =
      "\n"
      "## Pushes\n"
      "\n"
      "Messages without a \"uuid\" that Pellar sends on its own, from the list in\n"
      "`src/interfaces/pushes.h`. \"data\" is left out where it is none.\n"
      "\n"
      "| push | data | when |\n"
      "| --- | --- | --- |\n";
  // Rows follow the order of kPushes, and each field is inserted into its cell as it stands.
  for (const interfaces::PushInfo& push : interfaces::kPushes) {
    list += "| `" + std::string(push.cmd) + "` | " + std::string(push.data) + " | " +
            std::string(push.when) + " |\n";
  }
  return list;
}

}  // namespace pellar::ui
