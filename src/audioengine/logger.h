#pragma once
// Where the player writes the failures that do not stop an operation when it is given no logger.

#include <string_view>

#include "lib/utils/logger.h"

namespace pellar::audioengine {

// Plain lines through the engine's diagnostics, each behind its level ("[ERROR] ...").
class StdLogger : public utils::Logger {
 public:
  void Write(log::Level level, std::string_view message) override;
};

}  // namespace pellar::audioengine
