/*
 * Runs work under a catch-all guard that turns an escaping exception into a crash report with its
 * text and stack. The report goes to a Logger, or to standard output when there is none; SafeStart
 * runs the same guard on a detached thread.
 */
#include "lib/utils/safe_start.h"

#include <cxxabi.h>

#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "lib/backtrace/backtrace.h"
#include "lib/backtrace/thrown_stack.h"

namespace pellar::utils {
namespace {

constexpr std::string_view kCrashReport = "recovered from unhandled panic:\n%v\nstack:\n%s\n";

// The text of the exception being handled.
std::string CurrentExceptionText() {
  try {
    // Rethrows the exception being handled so the catch clauses can tell its type; this works only
    // when called from inside a catch block.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const char* text) {
    return text;
  } catch (const std::string& text) {
    return text;
  } catch (...) {
    auto* type = abi::__cxa_current_exception_type();
    return "exception of type " +
           (type ? backtrace::Demangle(type->name()) : std::string("unknown"));
  }
}

void Report(Logger* logger, const std::string& value, const std::string& stack) {
  if (logger) {
    logger->Write(log::Level::kError, Sprintf(kCrashReport, {value, stack}));
    return;
  }
  std::string text = Sprintf(kCrashReport, {value, stack});
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

bool RunGuarded(const std::function<void()>& fn, Logger* logger) {
  try {
    fn();
    return true;
  } catch (...) {
    // The stack where it was thrown; the guard's own when that is not known.
    auto stack = backtrace::CurrentExceptionStack();
    if (stack.empty()) stack = backtrace::Capture();
    Report(logger, CurrentExceptionText(), backtrace::Describe(stack));
    return false;
  }
}

void SafeStart(std::function<void()> fn, Logger* logger) {
  // Nothing joins the detached thread and `logger` is used after `fn` returns, so the logger must
  // outlive the work.
  std::thread([fn = std::move(fn), logger] { RunGuarded(fn, logger); }).detach();
}

}  // namespace pellar::utils
