#pragma once
// The CUE sheet that names an audio file, looked for in the file's folder and the folders above
// it (a sheet above the disc folders names "CD1\01 Intro.flac").

#include <filesystem>
#include <optional>
#include <vector>

#include "cue/sheet.h"
#include "lib/errors/error.h"

namespace pellar::meta {

// The file's own folder and this many above it are searched for sheets.
inline constexpr size_t kSheetFolderLevels = 2;

// The folders that may hold a sheet naming the file, its own first.
std::vector<std::filesystem::path> SheetFolders(const std::filesystem::path& path);

struct SheetOfFile {
  std::filesystem::path folder;  // the sheet's own folder, which its FILE names start from
  cue::Sheet sheet;
};

// The first sheet of the file's folder (in name order), or of one of the folders above it,
// with a FILE entry that names the file exactly (relative to the sheet's folder), else the
// first whose FILE matches without the extensions, else the same under the FILE names' other
// spellings (their other plausible readings, then their undecoded bytes: a name written on
// another system than the sheet reads as); none when no sheet names it. Each FILE entry gets
// the length of its own audio file, so the last track of every file ends where that file does;
// a FILE entry whose file one of those spellings found, that one keeps as its name. Each sheet
// is read from disk once.
Result<std::optional<SheetOfFile>> SheetFor(const std::filesystem::path& path);

}  // namespace pellar::meta
