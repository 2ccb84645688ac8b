#pragma once
// Finding CUE sheets in folders and reading them, their legacy character set
// guessed and decoded to UTF-8 first.

#include <filesystem>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "cue/sheet.h"
#include "lib/errors/error.h"

namespace pellar::meta {

// Sheets larger than this are refused unread.
inline constexpr std::size_t kMaxSheetSize = 16 << 20;

// Turns the bytes of a sheet that are not valid UTF-8 into UTF-8; on failure
// the bytes are parsed as they are.
using TextDecoder = std::function<Result<std::string>(std::string_view)>;
// The character-set guess for legacy sheets.
Result<std::string> DecodeSheetText(std::string_view bytes);

// True when the folder holds a file named "*.cue" (lower case); false when it
// cannot be listed.
bool DirHasCUE(const std::filesystem::path& folder);
// The full paths of the folder's "*.cue" files in name order.
Result<std::vector<std::filesystem::path>> CUEList(const std::filesystem::path& folder);

// `durations`: the audio files' lengths in seconds, one per FILE of the sheet.
Result<cue::Sheet> ParseCUEFile(const std::filesystem::path& path,
                                const std::vector<double>& durations,
                                const TextDecoder& decode = DecodeSheetText);
Result<cue::Sheet> ParseCUE(std::istream& stream, const std::vector<double>& durations,
                            const TextDecoder& decode = DecodeSheetText);

}  // namespace pellar::meta
