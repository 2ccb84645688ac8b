#include "cue/parser.h"

#include <fmt/format.h>

#include "cue/commands.h"
#include "lib/utf8proc/utf8proc.h"

namespace pellar::cue {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Each track's start, and its end: where the next track of its file starts,
// or the file's length for the last one.
void SetPositions(Sheet& sheet, const std::vector<double>& durations) {
  for (size_t i = 0; i < sheet.files.size(); ++i) {
    File& file = sheet.files[i];
    if (i < durations.size()) file.duration = durations[i];
    for (Track& track : file.tracks) track.start_position = track.StartTime().Seconds();
    for (size_t t = 0; t < file.tracks.size(); ++t) {
      file.tracks[t].end_position =
          t + 1 < file.tracks.size() ? file.tracks[t + 1].start_position : file.duration;
    }
  }
}

}  // namespace

Status ForEachLine(std::string_view text, const std::function<Status(const std::string&)>& fn) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  while (!text.empty()) {
    // CR LF (Windows), LF and a lone CR (old Macs) each end a line.
    const size_t end = text.find_first_of("\r\n");
    const std::string_view raw = text.substr(0, end);
    const bool crlf = end != std::string_view::npos && text.substr(end, 2) == "\r\n";
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + (crlf ? 2 : 1));

    const std::string line = utf8proc::TrimSpace(utf8proc::WithoutNonspacingMarks(raw));
    if (line.empty()) continue;
    if (auto done = fn(line); !done) return done;
  }
  return {};
}

Result<Sheet> Parse(std::string_view text, const std::vector<double>& durations) {
  Sheet sheet;
  int line_number = 0;
  auto parsed = ForEachLine(text, [&](const std::string& line) -> Status {
    ++line_number;
    auto command = SplitCommand(line);
    if (!command) return Fail(fmt::format("line {}: {}", line_number, command.error().message()));
    return RunCommand(sheet, *command, line_number);
  });
  if (!parsed) return Fail(parsed.error());
  SetPositions(sheet, durations);
  return sheet;
}

}  // namespace pellar::cue
