/*
 * Keeps the process-wide logger in a shared pointer guarded by `logger_mutex`: standard error at
 * first, replaced by Init, and copied out by each caller so a logger in use survives a
 * replacement. Write checks the level, builds the line with FormatLine (message escaped, fields as
 * key=value, quoted when needed) and hands it to spdlog. spdlog adds the time stamp and the level
 * through the pattern, where the custom '*' flag prints this file's level names.
 */
#include "lib/log/log.h"

#include "lib/thread/mutex.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <memory>

namespace pellar::log {
namespace {

// Full date, time to the microsecond, level, then the text.
constexpr const char* kPattern = "%Y-%m-%dT%H:%M:%S.%f%z %^%*%$ %v";

// Our level names ("warn", "fatal") in place of spdlog's ("warning", "critical").
class LevelName : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    // Indexed by spdlog's level value, trace 0 to off 6, so the order must follow
    // spdlog::level::level_enum.
    static constexpr std::string_view kNames[] = {"trace", "debug", "info", "warn",
                                                  "error", "fatal", "off"};
    std::string_view name = kNames[static_cast<int>(msg.level)];
    dest.append(name.data(), name.data() + name.size());
  }
  // The pattern formatter copies its custom flags through this when it is itself cloned.
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelName>();
  }
};

void SetPattern(spdlog::logger& logger) {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  // The flag must be added before set_pattern, which compiles the pattern; added later, "%*" would
  // not be known.
  formatter->add_flag<LevelName>('*').set_pattern(kPattern);
  logger.set_formatter(std::move(formatter));
}

// Guards the pointer Current returns; the logger it points to is used outside the lock.
thread::Mutex logger_mutex;

std::shared_ptr<spdlog::logger> MakeConsole() {
  auto logger = spdlog::stderr_color_mt("pellar-console");
  SetPattern(*logger);
  logger->set_level(spdlog::level::info);
  return logger;
}

std::shared_ptr<spdlog::logger>& Current() REQUIRES(logger_mutex) {
  // Made on the first call, which always holds the lock, so the console logger is created once.
  static std::shared_ptr<spdlog::logger> logger = MakeConsole();
  return logger;
}

// A copy of the pointer, so an Init running meanwhile cannot destroy the logger this caller still
// writes to.
std::shared_ptr<spdlog::logger> Get() {
  thread::MutexLock lock(logger_mutex);
  return Current();
}

spdlog::level::level_enum ToSpd(Level level) {
  switch (level) {
    case Level::kDebug:
      return spdlog::level::debug;
    case Level::kInfo:
      return spdlog::level::info;
    case Level::kWarn:
      return spdlog::level::warn;
    case Level::kError:
      return spdlog::level::err;
    case Level::kFatal:
      return spdlog::level::critical;
  }
  // Reached only for a value outside the enumerators.
  return spdlog::level::info;
}

// The cast keeps bytes 0x80 and up (UTF-8) from counting as control characters.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// An empty value is quoted so "key=" reads as key="", and a space, quote or '=' would make the
// field hard to split.
bool NeedsQuotes(std::string_view v) {
  if (v.empty()) return true;
  for (char c : v)
    if (c == ' ' || c == '"' || c == '=' || IsControl(c)) return true;
  return false;
}

// A control character as an escape, so that text from outside (a request, a file name) can
// neither break a line nor send terminal codes to whoever reads the log: "\r", "\x1b".
void AppendControl(std::string& out, char c) {
  switch (c) {
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default: {
      // Two hex digits per byte: ESC (27) gives 27 >> 4 = 1 and 27 & 15 = 11, so "\x1b".
      static constexpr char kHex[] = "0123456789abcdef";
      auto byte = static_cast<unsigned char>(c);
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
}

void AppendEscaped(std::string& out, std::string_view v) {
  for (char c : v) {
    if (IsControl(c)) {
      AppendControl(out, c);
    } else {
      out.push_back(c);
    }
  }
}

// Quotes and backslashes are escaped so the closing quote is unambiguous: a"b becomes "a\"b".
void AppendQuoted(std::string& out, std::string_view v) {
  out.push_back('"');
  for (char c : v) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (IsControl(c)) {
      AppendControl(out, c);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

}  // namespace

// The new logger is built fully before the lock is taken; when the file cannot be opened it
// returns before touching Current, so the console stays.
Status Init(const Options& options) {
  std::shared_ptr<spdlog::logger> logger;
  // Loggers are kept here, not in spdlog's registry, so a second Init replaces the first.
  if (options.debug) {
    logger = std::make_shared<spdlog::logger>(
        "pellar",
        std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::always));
    logger->set_level(spdlog::level::debug);
  } else {
    try {
      logger = std::make_shared<spdlog::logger>(
          "pellar", std::make_shared<spdlog::sinks::basic_file_sink_mt>(options.file.string()));
    } catch (const spdlog::spdlog_ex& e) {
      return Fail(std::string("could not open log: ") + e.what());
    }
    logger->set_level(spdlog::level::warn);
  }
  SetPattern(*logger);
  // Lines at warn and above reach the sink at once rather than waiting in its buffer.
  logger->flush_on(spdlog::level::warn);
  thread::MutexLock lock(logger_mutex);
  Current() = std::move(logger);
  return {};
}

// Acts on the current logger only: a later Init replaces it, and its level with it.
void SetLevel(Level level) { Get()->set_level(ToSpd(level)); }

bool Enabled(Level level) { return Get()->should_log(ToSpd(level)); }

void Flush() { Get()->flush(); }

std::string FormatLine(std::string_view message, Fields fields) {
  std::string line;
  // A rough guess of 16 bytes per field.
  line.reserve(message.size() + 16 * fields.size());
  AppendEscaped(line, message);
  for (const Field& f : fields) {
    line.push_back(' ');
    // Keys are written as given, neither escaped nor quoted.
    line.append(f.key).push_back('=');
    if (NeedsQuotes(f.value)) {
      AppendQuoted(line, f.value);
    } else {
      line.append(f.value);
    }
  }
  return line;
}

void Write(Level level, std::string_view message, Fields fields) {
  auto logger = Get();
  auto spd_level = ToSpd(level);
  // Checked here so that FormatLine is not paid for a line that would be dropped.
  if (!logger->should_log(spd_level)) return;
  logger->log(spd_level, FormatLine(message, fields));
}

void Fatal(std::string_view message, Fields fields) {
  auto logger = Get();
  logger->log(spdlog::level::critical, FormatLine(message, fields));
  logger->flush();
  // Other threads are still running: leave without static destructors.
  std::fflush(nullptr);
  _exit(1);
}

}  // namespace pellar::log
