/*
 * Swaps a file's tag-read records for those of a CUE sheet that names it, keeping some tag values
 * when the sheet gives the file one track.
 */
#include "upload/cue_meta.h"

#include "lib/log/log.h"
#include "meta/sheet_search.h"

namespace pellar::upload {
namespace fs = std::filesystem;

void MetaFromCUE(const fs::path& path, meta::Info& info) {
  auto found = meta::SheetFor(path);
  // No sheet, or a failed search, leaves the tags' records in place.
  if (!found || !*found) return;
  const cue::Sheet& sheet = (*found)->sheet;
  const fs::path& folder = (*found)->folder;
  auto from_sheet = meta::NewInfo(sheet, {path}, folder);
  if (!from_sheet) {
    log::Debug(from_sheet.error().wrap("could not create file metaInfo from cue sheet").message());
    return;
  }
  // The sheet's per-file track count is looked up by this name, relative to the sheet's folder and
  // with forward slashes.
  const std::string name = path.lexically_normal().lexically_relative(folder).generic_string();
  if (sheet.FileTrackCount(name) == 1 && !from_sheet->tracks.empty() && !info.tracks.empty()) {
    api::Track& track = from_sheet->tracks.front();
    const api::Track& tagged = info.tracks.front();
    if (track.duration() == 0) track.set_duration(tagged.duration());
    track.set_bitrate(tagged.bitrate());
    track.set_samplerate(tagged.samplerate());
    track.set_tracktotal(static_cast<uint32_t>(sheet.TracksCount()));
  }
  info = std::move(*from_sheet);
}

}  // namespace pellar::upload
