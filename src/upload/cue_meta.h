#pragma once
// The records of an audio file taken from the CUE sheet beside it that names it.

#include <filesystem>
#include <optional>

#include "cue/sheet.h"
#include "lib/errors/error.h"
#include "meta/info.h"

namespace pellar::upload {

// The first sheet of the file's folder (in name order) with a FILE entry named exactly like
// the file, else the first whose FILE matches without the extensions; none when no sheet
// names it. Each FILE entry gets the length of its own audio file beside the sheet, so the
// last track of every file ends where that file does.
Result<std::optional<cue::Sheet>> SheetFor(const std::filesystem::path& path);

// Replaces `info` by the records of the sheet that names the file. A sheet with one track
// for this file takes its duration (when the sheet gave none), bit rate and sample rate from
// the tags, and its track total from the whole sheet. Without a sheet `info` stays.
void MetaFromCUE(const std::filesystem::path& path, meta::Info& info);

}  // namespace pellar::upload
