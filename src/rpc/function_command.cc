#include "rpc/function_command.h"

namespace pellar::rpc {

CommandTable Join(std::initializer_list<CommandTable> tables) {
  CommandTable joined;
  for (const CommandTable& table : tables) joined.insert(joined.end(), table.begin(), table.end());
  return joined;
}

}  // namespace pellar::rpc
