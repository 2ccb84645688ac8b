// Info of a CUE sheet: one track record per sheet track of the audio files asked for.
#include <algorithm>
#include <functional>

#include "meta/cue_files.h"
#include "meta/info.h"
#include "ptypes/cbool/cbool.h"

namespace pellar::meta {
namespace {

namespace fs = std::filesystem;

// Names artist and album from the sheet header, then adds one track per sheet track of each FILE
// that `taken` accepts, keeping the sheet's order.
Result<Info> InfoOfFiles(const cue::Sheet& sheet,
                         const std::function<bool(const cue::File&)>& taken) {
  Info info;
  info.cue = sheet;
  SetName(info.artist, sheet.performer);
  SetName(info.album, sheet.title);
  for (const cue::File& file : sheet.files) {
    if (!taken(file)) continue;
    // A FILE holding several tracks is an image, so each of its tracks is marked partial; a FILE
    // with a single track is not.
    const bool partial = file.tracks.size() > 1;
    for (const cue::Track& sheet_track : file.tracks) {
      api::Track& track = info.tracks.emplace_back();
      SetName(track, sheet_track.title);
      // A track without its own performer takes the sheet's.
      track.set_artistname(sheet_track.performer.empty() ? sheet.performer : sheet_track.performer);
      track.set_albumartistname(sheet.performer);
      track.set_albumname(sheet.title);
      track.set_startposition(sheet_track.start_position);
      track.set_duration(sheet_track.Duration());
      track.set_tracknumber(static_cast<uint32_t>(sheet_track.number));
      *track.mutable_partial() = cbool::Of(partial);
    }
  }
  // Fails when `taken` rejected every FILE or the accepted ones held no tracks.
  if (info.tracks.empty()) return Fail("no one track found");
  return info;
}

}  // namespace

Result<Info> NewInfo(const cue::Sheet& sheet, const std::vector<fs::path>& files,
                     const fs::path& sheet_folder) {
  // With no files given every FILE is taken; otherwise a FILE matches when it names any of them,
  // extensions ignored.
  return InfoOfFiles(sheet, [&](const cue::File& file) {
    return files.empty() || std::ranges::any_of(files, [&](const fs::path& path) {
             return NamesFile(sheet_folder, file, path, true);
           });
  });
}

}  // namespace pellar::meta
