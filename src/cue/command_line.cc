// Splitting a line: quotes group words, a backslash escapes the next character (except in a
// FILE name).
#include <string>

#include "cue/commands.h"
#include "lib/utf8proc/utf8proc.h"

namespace pellar::cue {

char32_t NextChar(std::string_view text, size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length && at + i < text.size(); ++i) {
    c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  at += length;
  return c;
}

bool IsWhiteSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// The escaped character after a backslash, or 0 for an unsupported one.
char Escaped(char32_t c) {
  switch (c) {
    case '"':
      return '"';
    case '\'':
      return '\'';
    case '\\':
      return '\\';
    case 'n':
      return '\n';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

}  // namespace

Result<CommandLine> SplitCommand(std::string_view line) {
  CommandLine out;
  size_t at = 0;
  while (at < line.size()) {
    const size_t start = at;
    if (IsWhiteSpace(NextChar(line, at))) {
      at = start;
      break;
    }
  }
  out.command = line.substr(0, at);
  if (at == line.size()) return out;

  // Sheets written on Windows name their files with backslashes ("CD1\01 Intro.flac"), and
  // "\0" is no escape: in a FILE name a backslash is a character like any other.
  const bool escapes = out.command != "FILE";
  const std::string rest = utf8proc::TrimSpace(line.substr(at));
  std::string current;
  char32_t quote = 0;  // the open quote character, 0 outside quotes
  for (size_t i = 0; i < rest.size();) {
    const size_t start = i;
    const char32_t c = NextChar(rest, i);
    if (c == '\\' && escapes) {
      if (i >= rest.size()) return Fail("unfinished escape sequence");
      const char escaped = Escaped(NextChar(rest, i));
      if (escaped == 0) {
        return Fail("usupported escape sequence '" + rest.substr(start, i - start) + "'");
      }
      current += escaped;
    } else if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        current.append(rest, start, i - start);
      }
    } else if (c == '"' || c == '\'') {
      if (!current.empty()) return Fail("unexpected quotation character");
      quote = c;
    } else if (IsWhiteSpace(c)) {
      if (!current.empty()) out.parameters.push_back(std::move(current));
      current.clear();
    } else {
      current.append(rest, start, i - start);
    }
  }
  out.parameters.push_back(std::move(current));
  return out;
}

}  // namespace pellar::cue
