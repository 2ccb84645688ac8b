#include "upload/cue_meta.h"

#include "lib/log/log.h"
#include "meta/cue_files.h"

namespace pellar::upload {
namespace {

namespace fs = std::filesystem;

const cue::Sheet* FirstNaming(const std::vector<cue::Sheet>& sheets, const std::string& name,
                              bool without_extensions) {
  for (const cue::Sheet& sheet : sheets) {
    for (const cue::File& file : sheet.Files) {
      const bool same = without_extensions
                            ? cue::WithoutExtension(file.Name) == cue::WithoutExtension(name)
                            : file.Name == name;
      if (same) return &sheet;
    }
  }
  return nullptr;
}

// The lengths of the sheet's audio files, found beside it; `path` (whose length is
// `own_duration`) stands for the entries that name it. 0 where a file cannot be read.
std::vector<double> FileDurations(const cue::Sheet& sheet, const fs::path& path,
                                  double own_duration) {
  const std::string name = path.filename().string();
  std::vector<double> durations;
  for (const cue::File& file : sheet.Files) {
    if (file.Name == name || cue::WithoutExtension(file.Name) == cue::WithoutExtension(name)) {
      durations.push_back(own_duration);
      continue;
    }
    auto duration = meta::FileDuration(path.parent_path() / file.Name);
    durations.push_back(duration ? *duration : 0);
  }
  return durations;
}

}  // namespace

Result<std::optional<cue::Sheet>> SheetFor(const fs::path& path) {
  auto listed = meta::CUEList(path.parent_path());
  if (!listed) return std::unexpected(listed.error());
  auto own = meta::FileDuration(path);
  const double own_duration = own ? *own : 0;
  std::vector<cue::Sheet> sheets;
  std::vector<fs::path> sheet_paths;
  for (const fs::path& sheet_path : *listed) {
    if (auto sheet = meta::ParseCUEFile(sheet_path, {own_duration})) {
      sheets.push_back(std::move(*sheet));
      sheet_paths.push_back(sheet_path);
    }
  }
  const std::string name = path.filename().string();
  const cue::Sheet* found = FirstNaming(sheets, name, false);
  if (!found) found = FirstNaming(sheets, name, true);
  if (!found) return std::nullopt;
  // Parsed again with every file's own length: the first parse gave them all this one's.
  const size_t index = static_cast<size_t>(found - sheets.data());
  auto sheet = meta::ParseCUEFile(sheet_paths[index], FileDurations(*found, path, own_duration));
  if (!sheet) return std::unexpected(sheet.error());
  return std::optional<cue::Sheet>(std::move(*sheet));
}

void MetaFromCUE(const fs::path& path, meta::Info& info) {
  auto sheet = SheetFor(path);
  if (!sheet || !*sheet) return;
  auto from_sheet = meta::NewInfo(**sheet, {path.filename()});
  if (!from_sheet) {
    log::Debug(from_sheet.error().wrap("could not create file metaInfo from cue sheet").message());
    return;
  }
  if ((*sheet)->FileTrackCount(path.filename().string()) == 1 && !from_sheet->Tracks.empty() &&
      !info.Tracks.empty()) {
    api::Track& track = from_sheet->Tracks.front();
    const api::Track& tagged = info.Tracks.front();
    if (track.duration() == 0) track.set_duration(tagged.duration());
    track.set_bitrate(tagged.bitrate());
    track.set_samplerate(tagged.samplerate());
    track.set_tracktotal(static_cast<uint32_t>((*sheet)->TracksCount()));
  }
  info = std::move(*from_sheet);
}

}  // namespace pellar::upload
