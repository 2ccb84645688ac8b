#pragma once
// The one logger interface: where the guarded start, the bus receivers and the audio engine
// write what went wrong without stopping them. Services pass their own levelled logger.

#include <initializer_list>
#include <string>
#include <string_view>

#include "lib/log/log.h"

namespace pellar::utils {

class Logger {
 public:
  virtual ~Logger() = default;
  // One finished line.
  virtual void Write(log::Level level, std::string_view message) = 0;
};

// Each %v, %s or %d of `format` takes the next argument; %% is a percent sign.
// A verb without an argument left is written as "%!v(MISSING)".
std::string Sprintf(std::string_view format, std::initializer_list<std::string_view> args);

// A Logger writing each line to the process log at its level.
Logger& ErrorLogger();

}  // namespace pellar::utils
