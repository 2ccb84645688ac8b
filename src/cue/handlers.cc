// The command table and the handlers that check each command's place and
// values and store them on the sheet.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "cue/commands.h"

namespace pellar::cue {
namespace {

using Parameters = std::vector<std::string>;
using Handler = Status (*)(Sheet&, const Parameters&);

// A whole decimal integer with an optional sign; the failure reads as the
// usual integer conversion message.
Result<int> Atoi(std::string_view text) {
  // from_chars takes a leading '-' but not '+', so one '+' is stripped here. "+-5" is emptied so
  // that it fails instead of parsing as -5.
  std::string_view digits = text;
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('-')) digits = {};
  }
  // Parsing into 64 bits separates range errors from garbage. "3000000000" fits int64 and fails
  // the int bounds check below, while digits beyond int64 give result_out_of_range.
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  const char* reason = nullptr;
  // A trailing non-digit is invalid syntax: "12a" stops at 'a'. Empty text and a lone "+" fail the
  // same way.
  if (digits.empty() || end != digits.data() + digits.size() || ec == std::errc::invalid_argument) {
    reason = "invalid syntax";
  } else if (ec == std::errc::result_out_of_range || value > std::numeric_limits<int>::max() ||
             value < std::numeric_limits<int>::min()) {
    reason = "value out of range";
  }
  // The message quotes the text as given, sign included.
  if (reason) return Fail(fmt::format("strconv.Atoi: parsing \"{}\": {}", text, reason));
  return static_cast<int>(value);
}

template <class Enum>
Enum Keyword(const std::unordered_map<std::string_view, Enum>& table, std::string_view word) {
  const auto found = table.find(word);
  return found == table.end() ? Enum::kNone : found->second;
}

const std::unordered_map<std::string_view, FileType> kFileTypes = {
    {"BINARY", FileType::kBinary}, {"MOTOROLA", FileType::kMotorola}, {"AIFF", FileType::kAiff},
    {"WAVE", FileType::kWave},     {"MP3", FileType::kMp3},
};
const std::unordered_map<std::string_view, TrackDataType> kDataTypes = {
    {"AUDIO", TrackDataType::kAudio},           {"CDG", TrackDataType::kCdg},
    {"MODE1/2048", TrackDataType::kMode1_2048}, {"MODE1/2352", TrackDataType::kMode1_2352},
    {"MODE2/2336", TrackDataType::kMode2_2336}, {"MODE2/2352", TrackDataType::kMode2_2352},
    {"CDI/2336", TrackDataType::kCdi2336},      {"CDI/2352", TrackDataType::kCdi2352},
};
const std::unordered_map<std::string_view, TrackFlag> kFlags = {
    {"DCP", TrackFlag::kDcp},
    {"4CH", TrackFlag::k4ch},
    {"PRE", TrackFlag::kPre},
    {"SCMS", TrackFlag::kScms},
};

// The last track of the last file, or none.
Track* CurrentTrack(Sheet& sheet) {
  // Only the last file counts. After a FILE line with no TRACK yet this returns null even when
  // earlier files have tracks, so PERFORMER, SONGWRITER and TITLE then land on the sheet.
  if (sheet.files.empty() || sheet.files.back().tracks.empty()) return nullptr;
  return &sheet.files.back().tracks.back();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The first 80 characters.
std::string Cut(const std::string& text) {
  size_t at = 0;
  // Counts characters through NextChar, not bytes: 100 two-byte letters keep their first 160
  // bytes.
  for (int n = 0; n < 80 && at < text.size(); ++n) NextChar(text, at);
  return text.substr(0, at);
}

std::string Joined(const Parameters& p, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < p.size(); ++i) {
    if (i) out += separator;
    out += p[i];
  }
  return out;
}

Status Catalog(Sheet& sheet, const Parameters& p) {
  // RunCommand checks the parameter count against kCommands before any handler runs, so the fixed
  // indexes used by the handlers stay in range.
  const std::string& code = p[0];
  // Exactly 13 ASCII digits; a 12-digit code fails.
  bool valid = code.size() == 13;
  for (char c : code) valid = valid && IsDigit(c);
  if (!valid) return Fail("[" + Joined(p, " ") + "] is not valid catalog number");
  sheet.catalog = code;
  return {};
}

Status CdTextFile(Sheet& sheet, const Parameters& p) {
  sheet.cd_text_file = p[0];
  return {};
}

Status FileCommand(Sheet& sheet, const Parameters& p) {
  const FileType type = Keyword(kFileTypes, p[1]);
  if (type == FileType::kNone) return Fail("unknown file type: " + p[1]);
  sheet.files.push_back(File{.name = FileNameOf(p[0]), .type = type});
  return {};
}

Status TrackCommand(Sheet& sheet, const Parameters& p) {
  if (sheet.files.empty()) return Fail("unexpected TRACK command, FILE command expected first");
  // The number is checked before the data type, so a line bad in both reports the number.
  const auto number = Atoi(p[0]);
  if (!number) return Wrap(number, "failed to parse track number parameter");
  if (*number < 1 || *number > 99) {
    return Fail("failed to parse track number parameter. value should be in 1..99 range");
  }
  const TrackDataType type = Keyword(kDataTypes, p[1]);
  if (type == TrackDataType::kNone) return Fail("unknown track datatype: " + p[1]);
  std::vector<Track>& tracks = sheet.files.back().tracks;
  // Within a file, numbers rise by one. The first track of each file may take any number from 1 to
  // 99; e.g. tracks 3 then 5 fail with "expected track number 4".
  if (!tracks.empty() && *number != tracks.back().number + 1) {
    return Fail(fmt::format("expected track number {}, but {} recieved", tracks.back().number + 1,
                            *number));
  }
  tracks.push_back(Track{.number = *number, .data_type = type});
  return {};
}

Status IndexCommand(Sheet& sheet, const Parameters& p) {
  // The time is parsed before the number, so a line bad in both reports the time.
  const auto time = ParseTime(p[1]);
  if (!time) return Wrap(time, "failed to parse index start time");
  const auto number = Atoi(p[0]);
  if (!number) return Wrap(number, "failed to parse index number");
  if (*number < 0 || *number > 99) return Fail("index number should be in 0..99 interval");
  Track* track = CurrentTrack(sheet);
  if (!track) return Fail("TRACK command should appears before INDEX command");
  bool file_indexed = false;
  // sheet.files.back() exists here because a current track was found. The file counts as indexed
  // once any of its tracks has an index; until then the file's first INDEX must be at zero.
  for (const Track& t : sheet.files.back().tracks) file_indexed |= !t.indexes.empty();
  if (!file_indexed && !time->IsZero()) return Fail("first track index must start at 00:00:00");
  // After a track's first index, each number is one more than the last; the first must be 0 or 1.
  if (!track->indexes.empty()) {
    const int expected = track->indexes.back().number + 1;
    if (*number != expected) {
      return Fail(fmt::format("expected {} index number but {} recieved", expected, *number));
    }
  } else if (*number != 0 && *number != 1) {
    return Fail("first track index should has 0 or 1 index number");
  }
  track->indexes.push_back(Index{.number = *number, .time = *time});
  return {};
}

Status Isrc(Sheet& sheet, const Parameters& p) {
  Track* track = CurrentTrack(sheet);
  if (!track) return Fail("TRACK command should appears before ISRC command");
  if (!track->indexes.empty()) return Fail("ISRC command must be specified before INDEX command");
  const std::string& code = p[0];
  // Twelve characters: the first five letters or digits, the last seven digits only; e.g.
  // "ABCDE1234567" passes.
  bool valid = code.size() == 12;
  for (size_t i = 0; valid && i < code.size(); ++i) {
    valid = i < 5 ? IsAlnum(code[i]) : IsDigit(code[i]);
  }
  if (!valid) return Fail(code + " is not valid ISRC number");
  track->isrc = code;
  return {};
}

// PERFORMER, SONGWRITER and TITLE: on the current track, else on the sheet.
template <std::string Track::*OnTrack, std::string Sheet::*OnSheet>
Status Text(Sheet& sheet, const Parameters& p) {
  // The member pointers choose the field: the current track's when there is one, otherwise the
  // sheet's. Either way the text is cut to 80 characters.
  Track* track = CurrentTrack(sheet);
  (track ? track->*OnTrack : sheet.*OnSheet) = Cut(p[0]);
  return {};
}

Status Pregap(Sheet& sheet, const Parameters& p) {
  Track* track = CurrentTrack(sheet);
  if (!track) return Fail("PREGAP command must appear after a TRACK command");
  // PREGAP must precede the track's first INDEX; POSTGAP below has no such rule.
  if (!track->indexes.empty()) return Fail("PREGAP command must appear before any INDEX command");
  const auto time = ParseTime(p[0]);
  if (!time) return Wrap(time, "failed to parse pregap time");
  track->pregap = *time;
  return {};
}

Status Postgap(Sheet& sheet, const Parameters& p) {
  Track* track = CurrentTrack(sheet);
  if (!track) return Fail("POSTGAP command must appear after a TRACK command");
  const auto time = ParseTime(p[0]);
  if (!time) return Wrap(time, "failed to parse postgap time");
  track->postgap = *time;
  return {};
}

Status Flags(Sheet& sheet, const Parameters& p) {
  Track* track = CurrentTrack(sheet);
  if (!track) return Fail("TRACK command should appears before FLAGS command");
  // Every word is checked before any is added, so one unknown flag leaves the track's flags
  // unchanged. Repeated FLAGS lines accumulate, duplicates kept.
  std::vector<TrackFlag> flags;
  for (const std::string& word : p) {
    const TrackFlag flag = Keyword(kFlags, word);
    if (flag == TrackFlag::kNone) return Fail("unknown track flag: " + word);
    flags.push_back(flag);
  }
  track->flags.insert(track->flags.end(), flags.begin(), flags.end());
  return {};
}

Status Rem(Sheet& sheet, const Parameters& p) {
  // Words are rejoined with single spaces, so the original spacing and quoting are lost.
  sheet.comments.push_back(Joined(p, " "));
  return {};
}

struct Descriptor {
  int parameters;  // -1: any number
  Handler handler;
};

// Commands match exactly as spelled, so lowercase ones are unknown.
const std::unordered_map<std::string_view, Descriptor> kCommands = {
    {"CATALOG", {1, Catalog}},
    {"CDTEXTFILE", {1, CdTextFile}},
    {"FILE", {2, FileCommand}},
    {"FLAGS", {-1, Flags}},
    {"INDEX", {2, IndexCommand}},
    {"ISRC", {1, Isrc}},
    {"PERFORMER", {1, Text<&Track::performer, &Sheet::performer>}},
    {"POSTGAP", {1, Postgap}},
    {"PREGAP", {1, Pregap}},
    {"REM", {-1, Rem}},
    {"SONGWRITER", {1, Text<&Track::songwriter, &Sheet::songwriter>}},
    {"TITLE", {1, Text<&Track::title, &Sheet::title>}},
    {"TRACK", {2, TrackCommand}},
};

}  // namespace

Result<Time> ParseTime(std::string_view text) {
  std::string_view parts[3];
  size_t count = 0;
  // The loop counts colons and keeps only the first three pieces. When no colon remains, colon -
  // start wraps, and substr takes the rest of the text. E.g. "04:30:12" gives count 2 and passes;
  // "4:30" gives count 1 and fails.
  for (size_t start = 0;; ++count) {
    const size_t colon = text.find(':', start);
    if (count < 3) parts[count] = text.substr(start, colon - start);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (count + 1 != 3) return Fail("illegal time format, mm:ss:ff should be");
  const auto min = Atoi(parts[0]);
  if (!min) return Wrap(min, "failed to parse minutes");
  const auto sec = Atoi(parts[1]);
  if (!sec) return Wrap(sec, "failed to parse seconds");
  // Seconds stop at 59 and frames at 74; minutes have no upper bound here.
  if (*sec > 59) return Fail("failed to parse seconds, seconds value can't be more than 59");
  const auto frames = Atoi(parts[2]);
  if (!frames) return Wrap(frames, "failed to parse frames value");
  if (*frames > 74) return Fail("failed to parse frames, frames value can't be more than 74");
  return Time{.min = *min, .sec = *sec, .frames = *frames};
}

Status RunCommand(Sheet& sheet, const CommandLine& command, int line) {
  const auto found = kCommands.find(command.command);
  if (found == kCommands.end()) {
    return Fail(fmt::format("line {}: unknown command '{}'", line, command.command));
  }
  const Descriptor& descriptor = found->second;
  const int received = static_cast<int>(command.parameters.size());
  // -1 accepts any count, zero included.
  if (descriptor.parameters != -1 && received != descriptor.parameters) {
    return Fail(fmt::format("line {}: command {}: recieved {} parameters but {} expected", line,
                            command.command, received, descriptor.parameters));
  }
  if (auto done = descriptor.handler(sheet, command.parameters); !done) {
    return Fail(fmt::format("line {}: failed to parse {} command. {}", line, command.command,
                            done.error().message()));
  }
  return {};
}

}  // namespace pellar::cue
