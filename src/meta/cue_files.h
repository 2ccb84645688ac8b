#pragma once
// Finding CUE sheets in folders and reading them, their legacy character set
// guessed and decoded to UTF-8 first.

#include <filesystem>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "cue/sheet.h"
#include "lib/errors/error.h"

namespace pellar::meta {

// Sheets larger than this are refused, a sheet on disk by its size before it is read.
inline constexpr std::size_t kMaxSheetSize = 16 << 20;

// True when the folder holds a file named "*.cue" (lower case); false when it
// cannot be listed.
bool DirHasCUE(const std::filesystem::path& folder);
// The full paths of the folder's "*.cue" files in name order.
Result<std::vector<std::filesystem::path>> CUEList(const std::filesystem::path& folder);

// True when a FILE of a sheet in `sheet_folder` names `path`: its name taken relative to the
// sheet's folder (an absolute one as it is) equals the path, exactly or, with
// `without_extensions`, once both lose their extensions (sheets name "Album.wav" for the
// Album.flac made from it).
bool NamesFile(const std::filesystem::path& sheet_folder, const cue::File& file,
               const std::filesystem::path& path, bool without_extensions);
// Where a FILE of a sheet in `sheet_folder` lies.
std::filesystem::path FilePath(const std::filesystem::path& sheet_folder, const cue::File& file);

// The bytes of the sheet at `path`, as ReadCUEText reads them before it decodes them.
Result<std::string> ReadCUEBytes(const std::filesystem::path& path);
// The text of the sheet at `path` as UTF-8, decoded as legacy text is
// (encoding::ConvertToUTF8): read once, for cue::Parse with whatever durations.
Result<std::string> ReadCUEText(const std::filesystem::path& path);

// `durations`: the audio files' lengths in seconds, one per FILE of the sheet. The text is
// decoded as ReadCUEText decodes it.
Result<cue::Sheet> ParseCUEFile(const std::filesystem::path& path,
                                const std::vector<double>& durations);
Result<cue::Sheet> ParseCUE(std::istream& stream, const std::vector<double>& durations);

}  // namespace pellar::meta
