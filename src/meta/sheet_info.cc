// Info of a CUE sheet: one track record per sheet track of the audio files asked for.
#include <algorithm>

#include "meta/info.h"
#include "ptypes/cbool/cbool.h"

namespace pellar::meta {

Result<Info> NewInfo(const cue::Sheet& sheet, const std::vector<std::filesystem::path>& files) {
  Info info;
  info.CUE = sheet;
  SetName(info.Artist, sheet.Performer);
  SetName(info.Album, sheet.Title);

  std::vector<std::string> stems;
  for (const auto& file : files) stems.push_back(Stem(file.string()));

  for (const cue::File& file : sheet.Files) {
    if (!stems.empty() &&
        std::ranges::find(stems, cue::WithoutExtension(file.Name)) == stems.end()) {
      continue;
    }
    const bool partial = file.Tracks.size() > 1;
    for (const cue::Track& sheet_track : file.Tracks) {
      api::Track& track = info.Tracks.emplace_back();
      SetName(track, sheet_track.Title);
      track.set_artistname(sheet_track.Performer.empty() ? sheet.Performer : sheet_track.Performer);
      track.set_albumartistname(sheet.Performer);
      track.set_albumname(sheet.Title);
      track.set_startposition(sheet_track.StartPosition);
      track.set_duration(sheet_track.Duration());
      track.set_tracknumber(static_cast<uint32_t>(sheet_track.Number));
      *track.mutable_partial() = cbool::Of(partial);
    }
  }
  if (info.Tracks.empty()) return Fail("no one track found");
  return info;
}

}  // namespace pellar::meta
