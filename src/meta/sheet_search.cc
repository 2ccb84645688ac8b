#include "meta/sheet_search.h"

#include <algorithm>
#include <string>

#include "cue/file_names.h"
#include "cue/parser.h"
#include "lib/encoding/encoding.h"
#include "meta/cue_files.h"
#include "meta/info.h"

namespace pellar::meta {
namespace {

namespace fs = std::filesystem;

struct ParsedSheet {
  fs::path path;
  std::string bytes;  // as read, for the other spellings of its FILE names
  std::string text;   // as decoded, parsed again with every file's length
  cue::Sheet sheet;
  // Per FILE, its other spellings (OtherSpellings), found when first needed.
  std::optional<std::vector<std::vector<std::string>>> spellings;
};

ParsedSheet* FirstNaming(std::vector<ParsedSheet>& sheets, const fs::path& path,
                         bool without_extensions) {
  for (ParsedSheet& parsed : sheets) {
    for (const cue::File& file : parsed.sheet.files) {
      if (NamesFile(parsed.path.parent_path(), file, path, without_extensions)) return &parsed;
    }
  }
  return nullptr;
}

// The spellings of FILE `index` other than the one decoded with the sheet: a name written on
// another system than the sheet reads as, or as bytes no set decodes, may still name its file.
// They are the other plausible readings of the bytes the sheet holds the name in, then those
// bytes; none when the sheet's FILE lines cannot be told apart undecoded.
const std::vector<std::string>& OtherSpellings(ParsedSheet& parsed, size_t index) {
  if (!parsed.spellings) {
    const std::vector<std::string> written = cue::FileNameBytes(parsed.bytes);
    auto& spellings = parsed.spellings.emplace(parsed.sheet.files.size());
    for (size_t i = 0; i < spellings.size() && written.size() == spellings.size(); ++i) {
      std::vector<std::string> names = encoding::PlausibleDecodings(written[i]);
      names.push_back(written[i]);
      for (const std::string& name : names) {
        std::string spelling = cue::FileNameOf(name);
        if (spelling != parsed.sheet.files[i].name &&
            std::ranges::find(spellings[i], spelling) == spellings[i].end())
          spellings[i].push_back(std::move(spelling));
      }
    }
  }
  return (*parsed.spellings)[index];
}

// The first sheet with a FILE whose other spelling names `path`, that FILE renamed to it.
ParsedSheet* FirstNamingRespelled(std::vector<ParsedSheet>& sheets, const fs::path& path,
                                  bool without_extensions) {
  for (ParsedSheet& parsed : sheets) {
    const fs::path folder = parsed.path.parent_path();
    for (size_t i = 0; i < parsed.sheet.files.size(); ++i) {
      for (const std::string& spelling : OtherSpellings(parsed, i)) {
        if (NamesFile(folder, cue::File{.name = spelling}, path, without_extensions)) {
          parsed.sheet.files[i].name = spelling;
          return &parsed;
        }
      }
    }
  }
  return nullptr;
}

// The audio file a FILE entry stands for: the one it names, else the first (in name order) of
// its folder with the same name less extension (the sheet names the WAV that was ripped, the
// folder holds the FLAC made of it). None when neither is there.
std::optional<fs::path> AudioFileOf(const fs::path& sheet_folder, const cue::File& file) {
  const fs::path named = FilePath(sheet_folder, file);
  std::error_code error;
  if (fs::exists(named, error)) return named;
  std::vector<fs::path> alike;
  for (fs::directory_iterator it(named.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    if (NamesFile(sheet_folder, file, it->path(), true)) alike.push_back(it->path());
  }
  if (alike.empty()) return std::nullopt;
  return std::ranges::min(alike);
}

// The lengths of the sheet's audio files, found relative to its folder; `path` (whose length
// is `own_duration`) stands for the entries that name it. A FILE whose audio file is not there
// under its own spelling takes the first other spelling that finds one; 0 where none does or
// the file cannot be read.
std::vector<double> FileDurations(ParsedSheet& parsed, const fs::path& path, double own_duration) {
  const fs::path folder = parsed.path.parent_path();
  std::vector<double> durations;
  for (size_t i = 0; i < parsed.sheet.files.size(); ++i) {
    cue::File& file = parsed.sheet.files[i];
    if (NamesFile(folder, file, path, true)) {
      durations.push_back(own_duration);
      continue;
    }
    auto audio = AudioFileOf(folder, file);
    if (!audio) {
      for (const std::string& spelling : OtherSpellings(parsed, i)) {
        audio = AudioFileOf(folder, cue::File{.name = spelling});
        if (audio) {
          file.name = spelling;
          break;
        }
      }
    }
    durations.push_back(audio ? FileDuration(*audio).value_or(0) : 0);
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
    auto bytes = ReadCUEBytes(sheet_path);
    if (!bytes) continue;
    std::string text = encoding::ConvertToUTF8(*bytes);
    if (auto sheet = cue::Parse(text, {own_duration})) {
      sheets.push_back({sheet_path, std::move(*bytes), std::move(text), std::move(*sheet), {}});
    }
  }
  ParsedSheet* found = FirstNaming(sheets, path, false);
  if (!found) found = FirstNaming(sheets, path, true);
  if (!found) found = FirstNamingRespelled(sheets, path, false);
  if (!found) found = FirstNamingRespelled(sheets, path, true);
  if (!found) return std::nullopt;
  // Parsed again with every file's own length: the first parse gave them all this one's. The
  // FILE names keep the spellings that found their files.
  auto sheet = cue::Parse(found->text, FileDurations(*found, path, own_duration));
  if (!sheet) return std::unexpected(sheet.error());
  for (size_t i = 0; i < sheet->files.size() && i < found->sheet.files.size(); ++i)
    sheet->files[i].name = found->sheet.files[i].name;
  return SheetOfFile{.folder = found->path.parent_path(), .sheet = std::move(*sheet)};
}

}  // namespace pellar::meta
