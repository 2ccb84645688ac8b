/*
 * Implements the pusher that services are given. Push joins type and name into the command and
 * logs an error when the command is not listed. It then serializes the ordered JSON data to text,
 * so members keep their insertion order, and sends it to "app", logging the push at debug level.
 * PushList renders the push table as Markdown.
 */
#include "ui/pusher.h"

#include <string>

#include "interfaces/pushes.h"
#include "lib/log/log.h"
#include "lib/utils/logger.h"
#include "rpc/message.h"
#include "rpc/redact.h"
#include "rpc/ws_server.h"

namespace pellar::ui {

void Pusher::Push(std::string_view type, std::string_view name,
                  const nlohmann::ordered_json& data) {
  std::string cmd(type);
  cmd.append(".").append(name);
  if (!interfaces::IsListedPush(cmd))
    log::Error("a push not in the list of pushes (interfaces/pushes.h) is sent", {{"push", cmd}});
  // Encoding cannot fail (invalid UTF-8 is replaced), so every push is sent, its members in
  // the order pushed.
  const rpc::Data sent = data.is_null() ? rpc::Data() : rpc::Data::Text(rpc::DumpJson(data));
  rpc::WSServerInstance().SendMessage("app", "", cmd, sent, "");
  if (log::Enabled(log::Level::kDebug)) {
    // Redaction is applied to the sent text, so the log shows what was sent minus its secrets.
    std::string text = sent ? rpc::DumpJson(rpc::RedactSecrets(*sent)) : "<nil>";
    log::Debug(utils::Sprintf("send a message to ui: %v", {"{" + cmd + " " + text + "}"}));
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
  for (const interfaces::PushInfo& push : interfaces::kPushes) {
    list += "| `" + std::string(push.cmd) + "` | " + std::string(push.data) + " | " +
            std::string(push.when) + " |\n";
  }
  return list;
}

}  // namespace pellar::ui
