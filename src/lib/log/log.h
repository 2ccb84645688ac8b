#pragma once
// The process-wide logger: levelled text lines with key/value fields and a time
// stamp to the microsecond. Until Init is called, lines go to standard error.

#include <concepts>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace pellar::log {

enum class Level { kDebug, kInfo, kWarn, kError, kFatal };

// One key/value pair of a log line: {"cmd", id}, {"error", err}, {"count", 3}.
struct Field {
  Field(std::string_view k, std::string_view v) : key(k), value(v) {}
  Field(std::string_view k, const char* v) : key(k), value(v ? v : "") {}
  Field(std::string_view k, const std::string& v) : key(k), value(v) {}
  Field(std::string_view k, const Error& e) : key(k), value(e.message()) {}
  Field(std::string_view k, bool v) : key(k), value(v ? "true" : "false") {}
  template <class T>
  requires std::integral<T> || std::floating_point<T> Field(std::string_view k, T v)
      : key(k), value(std::to_string(v)) {}

  std::string_view key;
  std::string value;
};
using Fields = std::initializer_list<Field>;

struct Options {
  // With debug: standard error in colour at level debug; otherwise `file` at level warn.
  bool debug = false;
  std::filesystem::path file;
};

// Opens the log; an error when the file cannot be opened (the console is kept then).
Status Init(const Options& options);
// Sets the lowest level written (tests use it to see debug lines).
void SetLevel(Level level);
// Whether a line at `level` would be written: callers skip building costly fields otherwise.
bool Enabled(Level level);
void Flush();

void Write(Level level, std::string_view message, Fields fields = {});
inline void Debug(std::string_view message, Fields fields = {}) {
  Write(Level::kDebug, message, fields);
}
inline void Info(std::string_view message, Fields fields = {}) {
  Write(Level::kInfo, message, fields);
}
inline void Warn(std::string_view message, Fields fields = {}) {
  Write(Level::kWarn, message, fields);
}
inline void Error(std::string_view message, Fields fields = {}) {
  Write(Level::kError, message, fields);
}
// Logs, flushes and ends the process with code 1 (no static destructors run).
[[noreturn]] void Fatal(std::string_view message, Fields fields = {});

// The line a Write would produce, without the time stamp and level: "message key=value ...".
std::string FormatLine(std::string_view message, Fields fields);

}  // namespace pellar::log
