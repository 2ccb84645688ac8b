#pragma once
// Russian text in the legacy character sets, made by the iconv tool at test time.

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace pellar::testing {

// 90 characters of Russian prose, long enough for libenca to judge.
inline const std::string kRussian =
    "Широкая электрификация южных губерний даст мощный толчок подъёму сельского хозяйства. "
    "Съешь же ещё этих мягких французских булок да выпей чаю.";

// `utf8` converted to `charset` by the iconv tool.
inline std::string Iconv(const std::string& utf8, const std::string& charset) {
  std::string command = "printf '%s' '" + utf8 + "' | iconv -f UTF-8 -t " + charset;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr) << command;
  std::string out;
  char buffer[1024];
  for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(pipe ? pclose(pipe) : -1, 0) << command;
  return out;
}

}  // namespace pellar::testing
