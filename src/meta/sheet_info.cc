// Info of a CUE sheet: one track record per sheet track of the audio files asked for.
#include <algorithm>
#include <functional>

#include "meta/cue_files.h"
#include "meta/info.h"
#include "ptypes/cbool/cbool.h"

namespace pellar::meta {
namespace {

namespace fs = std::filesystem;

Result<Info> InfoOfFiles(const cue::Sheet& sheet,
                         const std::function<bool(const cue::File&)>& taken) {
  Info info;
  info.CUE = sheet;
  SetName(info.Artist, sheet.Performer);
  SetName(info.Album, sheet.Title);
  for (const cue::File& file : sheet.Files) {
    if (!taken(file)) continue;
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

}  // namespace

Result<Info> NewInfo(const cue::Sheet& sheet, const std::vector<fs::path>& files) {
  std::vector<std::string> stems;
  for (const auto& file : files) stems.push_back(Stem(file.string()));
  return InfoOfFiles(sheet, [&](const cue::File& file) {
    return stems.empty() ||
           std::ranges::find(stems, cue::WithoutExtension(file.Name)) != stems.end();
  });
}

Result<Info> NewInfo(const cue::Sheet& sheet, const std::vector<fs::path>& files,
                     const fs::path& sheet_folder) {
  return InfoOfFiles(sheet, [&](const cue::File& file) {
    return files.empty() || std::ranges::any_of(files, [&](const fs::path& path) {
             return NamesFile(sheet_folder, file, path, true);
           });
  });
}

}  // namespace pellar::meta
