#pragma once
// The records of an audio file taken from the CUE sheet beside it that names it.

#include <filesystem>

#include "meta/info.h"

namespace pellar::upload {

// Replaces `info` by the records of the sheet that names the file (meta::SheetFor). A sheet
// with one track for this file takes its duration (when the sheet gave none), bit rate and
// sample rate from the tags, and its track total from the whole sheet. Without a sheet `info`
// stays.
void MetaFromCUE(const std::filesystem::path& path, meta::Info& info);

}  // namespace pellar::upload
