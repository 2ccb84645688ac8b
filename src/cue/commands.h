#pragma once
// The pieces of the parser: splitting a line into a command and its
// parameters, and running a command on the sheet being built.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cue/sheet.h"
#include "lib/errors/error.h"

namespace pellar::cue {

// Calls `fn` with each non-blank line of the text, trimmed and without nonspacing marks, after a
// leading UTF-8 byte-order mark; the first error it gives ends the walk and is returned.
Status ForEachLine(std::string_view text, const std::function<Status(const std::string&)>& fn);

struct CommandLine {
  std::string command;
  std::vector<std::string> parameters;
};

// Splits a trimmed, non-empty line with the quoting and escape rules of sheets.
Result<CommandLine> SplitCommand(std::string_view line);

// Runs one command on `sheet`; `line` numbers the messages.
Status RunCommand(Sheet& sheet, const CommandLine& command, int line);

// "mm:ss:ff".
Result<Time> ParseTime(std::string_view text);

// Decodes the character at `at` of valid UTF-8 text, advancing `at`.
char32_t NextChar(std::string_view text, size_t& at);
bool IsWhiteSpace(char32_t c);

}  // namespace pellar::cue
