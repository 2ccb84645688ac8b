#include "audioengine/logger.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "audioengine/bass/diagnostics.h"

namespace pellar::audioengine {
namespace {

std::string_view Prefix(Logger::Level level) {
  switch (level) {
    case Logger::Level::kDebug:
      return "[DEBUG] ";
    case Logger::Level::kInfo:
      return "[INFO] ";
    case Logger::Level::kWarn:
      return "[WARN] ";
    case Logger::Level::kError:
      return "[ERROR] ";
    case Logger::Level::kFatal:
      return "[FATAL] ";
    case Logger::Level::kPanic:
      return "[PANIC] ";
    case Logger::Level::kPrint:
      break;
  }
  return "";
}

}  // namespace

void Logger::Exit() {
  std::fflush(stderr);
  std::_Exit(1);
}

void Logger::Abort() {
  std::fflush(stderr);
  std::abort();
}

void StdLogger::Write(Level level, std::string_view message) {
  std::string line(Prefix(level));
  line.append(message);
  bass::Diagnostic(line);
}

}  // namespace pellar::audioengine
