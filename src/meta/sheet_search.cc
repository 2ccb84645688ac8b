#include "meta/sheet_search.h"

#include <algorithm>
#include <string>

#include "cue/parser.h"
#include "meta/cue_files.h"
#include "meta/info.h"

namespace pellar::meta {
namespace {

namespace fs = std::filesystem;

struct ParsedSheet {
  fs::path path;
  std::string text;  // as read and decoded, parsed again with every file's length
  cue::Sheet sheet;
};

const ParsedSheet* FirstNaming(const std::vector<ParsedSheet>& sheets, const fs::path& path,
                               bool without_extensions) {
  for (const ParsedSheet& parsed : sheets) {
    for (const cue::File& file : parsed.sheet.files) {
      if (NamesFile(parsed.path.parent_path(), file, path, without_extensions)) return &parsed;
    }
  }
  return nullptr;
}

// The audio file a FILE entry stands for: the one it names, else the first (in name order) of
// its folder with the same name less extension (the sheet names the WAV that was ripped, the
// folder holds the FLAC made of it).
fs::path AudioFileOf(const fs::path& sheet_folder, const cue::File& file) {
  const fs::path named = FilePath(sheet_folder, file);
  std::error_code error;
  if (fs::exists(named, error)) return named;
  std::vector<fs::path> alike;
  for (fs::directory_iterator it(named.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    if (NamesFile(sheet_folder, file, it->path(), true)) alike.push_back(it->path());
  }
  std::ranges::sort(alike);
  return alike.empty() ? named : alike.front();
}

// The lengths of the sheet's audio files, found relative to its folder; `path` (whose length
// is `own_duration`) stands for the entries that name it. 0 where a file cannot be read.
std::vector<double> FileDurations(const ParsedSheet& parsed, const fs::path& path,
                                  double own_duration) {
  const fs::path folder = parsed.path.parent_path();
  std::vector<double> durations;
  for (const cue::File& file : parsed.sheet.files) {
    if (NamesFile(folder, file, path, true)) {
      durations.push_back(own_duration);
      continue;
    }
    auto duration = FileDuration(AudioFileOf(folder, file));
    durations.push_back(duration ? *duration : 0);
  }
  return durations;
}

// The sheets of the file's folder (in name order), then those of the folders above it.
Result<std::vector<fs::path>> SheetPaths(const fs::path& path) {
  std::vector<fs::path> paths;
  for (const fs::path& folder : SheetFolders(path)) {
    auto listed = CUEList(folder);
    if (!listed && folder == path.parent_path()) return std::unexpected(listed.error());
    if (listed) paths.insert(paths.end(), listed->begin(), listed->end());
  }
  return paths;
}

}  // namespace

std::vector<fs::path> SheetFolders(const fs::path& path) {
  std::vector<fs::path> folders;
  for (fs::path folder = path.parent_path();
       !folder.empty() && folders.size() <= kSheetFolderLevels; folder = folder.parent_path()) {
    folders.push_back(folder);
    if (folder == folder.parent_path()) break;  // the root
  }
  return folders;
}

Result<std::optional<SheetOfFile>> SheetFor(const fs::path& path) {
  auto listed = SheetPaths(path);
  if (!listed) return std::unexpected(listed.error());
  if (listed->empty()) return std::nullopt;
  auto own = FileDuration(path);
  const double own_duration = own ? *own : 0;
  std::vector<ParsedSheet> sheets;
  for (const fs::path& sheet_path : *listed) {
    auto text = ReadCUEText(sheet_path);
    if (!text) continue;
    if (auto sheet = cue::Parse(*text, {own_duration})) {
      sheets.push_back({sheet_path, std::move(*text), std::move(*sheet)});
    }
  }
  const ParsedSheet* found = FirstNaming(sheets, path, false);
  if (!found) found = FirstNaming(sheets, path, true);
  if (!found) return std::nullopt;
  // Parsed again with every file's own length: the first parse gave them all this one's.
  auto sheet = cue::Parse(found->text, FileDurations(*found, path, own_duration));
  if (!sheet) return std::unexpected(sheet.error());
  return SheetOfFile{.folder = found->path.parent_path(), .sheet = std::move(*sheet)};
}

}  // namespace pellar::meta
