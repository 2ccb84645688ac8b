/*
 * Writes time-stamped diagnostic lines to standard error, each with a single fwrite.
 */
#include "audioengine/bass/diagnostics.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace pellar::bass {

void Diagnostic(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills this local struct, so threads do not share the C library's static one.
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line = stamp;
  line.append(text);
  if (line.back() != '\n') line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);  // one write, so lines do not interleave
}

}  // namespace pellar::bass
