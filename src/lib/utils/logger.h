#pragma once
// The reporting interface of the guarded start and the bus receivers.

#include <initializer_list>
#include <string>
#include <string_view>

namespace pellar::utils {

// Receives crash reports. Services pass their own levelled logger.
class Logger {
 public:
  virtual ~Logger() = default;
  // `format` as for Sprintf, its arguments already in text form.
  virtual void Printf(std::string_view format, std::initializer_list<std::string_view> args) = 0;
};

// Each %v, %s or %d of `format` takes the next argument; %% is a percent sign.
// A verb without an argument left is written as "%!v(MISSING)".
std::string Sprintf(std::string_view format, std::initializer_list<std::string_view> args);

// A Logger writing each report as one line of the process log at level error.
Logger& ErrorLogger();

}  // namespace pellar::utils
