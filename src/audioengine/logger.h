#pragma once
// Where the player writes the failures that do not stop an operation.

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace pellar::audioengine {

class Logger {
 public:
  enum class Level { kDebug, kInfo, kWarn, kError, kFatal, kPanic, kPrint };

  virtual ~Logger() = default;
  // One finished line.
  virtual void Write(Level level, std::string_view message) = 0;

  template <class... Args>
  void Debugf(fmt::format_string<Args...> format, Args&&... args) {
    Write(Level::kDebug, fmt::format(format, std::forward<Args>(args)...));
  }
  template <class... Args>
  void Errorf(fmt::format_string<Args...> format, Args&&... args) {
    Write(Level::kError, fmt::format(format, std::forward<Args>(args)...));
  }
  // Writes, then ends the process with exit code 1.
  template <class... Args>
  [[noreturn]] void Fatalf(fmt::format_string<Args...> format, Args&&... args) {
    Write(Level::kFatal, fmt::format(format, std::forward<Args>(args)...));
    Exit();
  }
  template <class... Args>
  void Infof(fmt::format_string<Args...> format, Args&&... args) {
    Write(Level::kInfo, fmt::format(format, std::forward<Args>(args)...));
  }
  // Writes, then aborts: a failure nobody can recover from.
  template <class... Args>
  [[noreturn]] void Panicf(fmt::format_string<Args...> format, Args&&... args) {
    Write(Level::kPanic, fmt::format(format, std::forward<Args>(args)...));
    Abort();
  }
  template <class... Args>
  void Printf(fmt::format_string<Args...> format, Args&&... args) {
    Write(Level::kPrint, fmt::format(format, std::forward<Args>(args)...));
  }
  template <class... Args>
  void Warnf(fmt::format_string<Args...> format, Args&&... args) {
    Write(Level::kWarn, fmt::format(format, std::forward<Args>(args)...));
  }

 private:
  [[noreturn]] static void Exit();
  [[noreturn]] static void Abort();
};

// Plain time-stamped lines on standard error, each behind its level ("[ERROR] ..."; Printf
// adds nothing): the logger when the configuration gives none.
class StdLogger : public Logger {
 public:
  void Write(Level level, std::string_view message) override;
};

}  // namespace pellar::audioengine
