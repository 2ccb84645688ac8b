/*
 * Writes log lines to the engine's diagnostics, putting a level prefix in front of each message.
 */
#include "audioengine/logger.h"

#include <string>

#include "audioengine/bass/diagnostics.h"

namespace pellar::audioengine {
namespace {

std::string_view Prefix(log::Level level) {
  switch (level) {
    case log::Level::kDebug:
      return "[DEBUG] ";
    case log::Level::kInfo:
      return "[INFO] ";
    case log::Level::kWarn:
      return "[WARN] ";
    case log::Level::kError:
      return "[ERROR] ";
    case log::Level::kFatal:
      return "[FATAL] ";
  }
  // A value outside the listed levels gets no prefix, and its message is written as it is.
  return "";
}

}  // namespace

void StdLogger::Write(log::Level level, std::string_view message) {
  std::string line(Prefix(level));
  line.append(message);
  // No newline is added, so a message without one ends its line wherever the diagnostics put it.
  bass::Diagnostic(line);
}

}  // namespace pellar::audioengine
