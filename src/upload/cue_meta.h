#pragma once
// The records of an audio file taken from the CUE sheet beside it that names it.

#include <filesystem>
#include <optional>
#include <vector>

#include "cue/sheet.h"
#include "lib/errors/error.h"
#include "meta/info.h"

namespace pellar::upload {

// A sheet names the files of a multi-disc album by their folders ("CD1\01 Intro.flac"): the
// file's own folder and this many above it are searched for sheets.
inline constexpr size_t kSheetFolderLevels = 2;

// The folders that may hold a sheet naming the file, its own first.
std::vector<std::filesystem::path> SheetFolders(const std::filesystem::path& path);

struct SheetOfFile {
  std::filesystem::path folder;  // the sheet's own folder, which its FILE names start from
  cue::Sheet sheet;
};

// The first sheet of the file's folder (in name order), or of one of the folders above it,
// with a FILE entry that names the file exactly (relative to the sheet's folder), else the
// first whose FILE matches without the extensions; none when no sheet names it. Each FILE
// entry gets the length of its own audio file, so the last track of every file ends where that
// file does.
Result<std::optional<SheetOfFile>> SheetFor(const std::filesystem::path& path);

// Replaces `info` by the records of the sheet that names the file. A sheet with one track
// for this file takes its duration (when the sheet gave none), bit rate and sample rate from
// the tags, and its track total from the whole sheet. Without a sheet `info` stays.
void MetaFromCUE(const std::filesystem::path& path, meta::Info& info);

}  // namespace pellar::upload
