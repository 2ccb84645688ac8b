#include "rpc/function_command.h"

#include <algorithm>

namespace pellar::rpc {

CommandTable Join(std::initializer_list<CommandTable> tables) {
  CommandTable joined;
  for (const CommandTable& table : tables) joined.insert(joined.end(), table.begin(), table.end());
  return joined;
}

std::string CommandList(const std::vector<std::shared_ptr<CmdInterface>>& commands) {
  std::vector<std::shared_ptr<CmdInterface>> sorted = commands;
  std::ranges::sort(sorted, {}, [](const auto& command) { return command->ID(); });
  std::string list =
      "# Commands\n"
      "\n"
      "Every command Pellar answers over the WebSocket, written by `make commands` from the\n"
      "command tables (do not edit: a test fails when this file and the tables differ). The\n"
      "messages are in README.md, \"Talking to Pellar\".\n"
      "\n"
      "Parameters are the members of \"params\". Any may be left out (its default holds), a key\n"
      "matches without regard to case, a number or flag may come as text, and a list takes a\n"
      "single value as a list of one. \"As sent\" are further keys a command reads from the\n"
      "request as it came, as fields of the record it edits: these match exactly, case and all.\n"
      "The reply has data (\"a value\") or none; a failure is always its \"error\".\n"
      "\n"
      "| command | parameters | reply | what it does |\n"
      "| --- | --- | --- | --- |\n";
  for (const auto& command : sorted) {
    const auto* described = dynamic_cast<const FunctionCommand*>(command.get());
    const Signature signature = described ? described->Describe() : Signature{};
    std::string params;
    for (const auto& [key, kind] : signature.params) {
      if (!params.empty()) params += "<br>";
      params += "`" + key + "`: " + kind;
    }
    std::string sent;  // the keys beyond the record's
    for (const std::string& key : signature.sent) {
      if (std::ranges::find(signature.params, key, [](const auto& p) { return p.first; }) !=
          signature.params.end())
        continue;
      sent += (sent.empty() ? " `" : ", `") + key + "`";
    }
    if (!sent.empty()) params += (params.empty() ? "as sent:" : "<br>as sent:") + sent;
    list += "| `" + command->ID() + "` | " + (params.empty() ? "none" : params) + " | " +
            (signature.replies ? "a value" : "none") + " | " + signature.meaning + " |\n";
  }
  return list;
}

}  // namespace pellar::rpc
