#include "lib/utils/safe_start.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pellar::utils {
namespace {

constexpr std::string_view kCrashReport = "recovered from unhandled panic:\n%v\nstack:\n%s\n";

std::string Demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> plain(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

// "binary(mangled+0x1f) [0x...]" with the mangled name made readable.
std::string ReadableFrame(const char* frame) {
  std::string text(frame);
  size_t open = text.find('(');
  size_t plus = text.find('+', open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return text;
  std::string name = text.substr(open + 1, plus - open - 1);
  return text.substr(0, open + 1) + Demangle(name.c_str()) + text.substr(plus);
}

// The text of the exception being handled.
std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const char* text) {
    return text;
  } catch (const std::string& text) {
    return text;
  } catch (...) {
    auto* type = abi::__cxa_current_exception_type();
    return "exception of type " + (type ? Demangle(type->name()) : std::string("unknown"));
  }
}

void Report(Logger* logger, const std::string& value, const std::string& stack) {
  if (logger) {
    logger->Printf(kCrashReport, {value, stack});
    return;
  }
  std::string text = Sprintf(kCrashReport, {value, stack});
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::string StackTrace() {
  void* frames[64];
  int count = backtrace(frames, 64);
  std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, count),
                                                       &std::free);
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i)
    lines.push_back(symbols ? ReadableFrame(symbols.get()[i]) : std::string("?"));
  // Leave out this function's own frame and whatever lies above it.
  size_t first = 0;
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find("pellar::utils::StackTrace") != std::string::npos) first = i + 1;
  std::string out;
  for (size_t i = first; i < lines.size(); ++i) out.append(lines[i]).append("\n");
  return out;
}

bool RunGuarded(const std::function<void()>& fn, Logger* logger) {
  try {
    fn();
    return true;
  } catch (...) {
    // The stack is taken here, in the guard, after the unwinding.
    Report(logger, CurrentExceptionText(), StackTrace());
    return false;
  }
}

void SafeStart(std::function<void()> fn, Logger* logger) {
  std::thread([fn = std::move(fn), logger] { RunGuarded(fn, logger); }).detach();
}

}  // namespace pellar::utils
