#include "cue/file_names.h"

#include "cue/commands.h"
#include "lib/iconv/converter.h"

namespace pellar::cue {

// Read as Latin-1, every byte is one character and comes back as itself: the lines split as
// in any other set whose quotes, spaces and line ends are ASCII.
std::vector<std::string> FileNameBytes(std::string_view sheet) {
  auto reader = iconv::Converter::Open("LATIN1", "UTF-8", iconv::OnInvalid::kFail);
  auto writer = iconv::Converter::Open("UTF-8", "LATIN1", iconv::OnInvalid::kFail);
  if (!reader || !writer) return {};
  auto text = reader->Convert(sheet);
  if (!text) return {};
  std::vector<std::string> names;
  auto split = ForEachLine(*text, [&](const std::string& line) -> Status {
    // Only FILE lines are split: a backslash that is the second byte of a Shift-JIS letter in a
    // TITLE would read as a faulty escape.
    if (line.substr(0, line.find_first_of(" \t")) != "FILE") return {};
    auto command = SplitCommand(line);
    if (!command) return Fail(command.error());
    if (command->parameters.empty()) return {};
    auto name = writer->Convert(command->parameters.front());
    if (!name) return Fail(name.error());
    names.push_back(std::move(*name));
    return {};
  });
  return split ? names : std::vector<std::string>{};
}

}  // namespace pellar::cue
