/*
 * Formats log lines by putting string arguments in place of %v, %s and %d, and provides the
 * process-wide Logger that passes each line to the process log. That logger is built on first use
 * and never destroyed. Arguments left over after the last verb are ignored.
 */
#include "lib/utils/logger.h"

#include "lib/log/log.h"
#include "lib/utils/process_instance.h"

namespace pellar::utils {

std::string Sprintf(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(format.size());
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A '%' that ends the format has no verb after it and is copied as it is, so "100%" stays
    // "100%".
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    char verb = format[++i];
    if (verb == '%') {
      out += '%';
    } else if (verb == 'v' || verb == 's' || verb == 'd') {
      if (next == args.end()) {
        out.append("%!").append(1, verb).append("(MISSING)");
      } else {
        out.append(*next++);
      }
    } else {
      // An unknown verb such as "%x" is kept as written and uses no argument.
      out.append(1, '%').append(1, verb);
    }
  }
  return out;
}

namespace {

class ProcessLogLogger : public Logger {
 public:
  void Write(log::Level level, std::string_view message) override { log::Write(level, message); }
};

}  // namespace

Logger& ErrorLogger() {
  // Lives until exit.
  constinit static utils::ProcessInstance<ProcessLogLogger> instance;
  return **instance.Make([] { return std::make_unique<ProcessLogLogger>(); });
}

}  // namespace pellar::utils
