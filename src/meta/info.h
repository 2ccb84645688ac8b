#pragma once
// The metadata of one audio file or one CUE sheet as library records, made
// before an upload; the upload fills in the fields it owns.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cue/sheet.h"
#include "lib/errors/error.h"
#include "services/api/v1/records.h"

namespace pellar::meta {

inline constexpr std::string_view kUntitledArtist = "Untitled Artist";
inline constexpr std::string_view kVariousArtists = "Various Artists";
inline constexpr std::string_view kUntitledAlbum = "Untitled Album";

struct Info {
  std::string id;  // set by the upload: the audio file's path
  api::Artist artist;
  api::Album album;
  std::vector<api::Track> tracks;      // one per audio file, or one per sheet track
  std::optional<std::string> artwork;  // the first embedded picture
  std::optional<cue::Sheet> cue;       // the sheet the Info was built from
  std::string file_item_id;            // set by the upload
  std::string format;                  // set by the upload
  std::string playlist_id;             // set by the upload
};

// An audio file's tags as records; a file without readable tags is described
// from its name ("Artist - Title.mp3"). Never fails.
Info Parse(const std::filesystem::path& path);

// The tracks of `sheet`, read from `sheet_folder`, that lie in the given audio files (all of
// them when `files` is empty): a FILE matches a path when its name, taken relative to that
// folder (folders included), equals the path without their extensions. No track gives "no one
// track found".
Result<Info> NewInfo(const cue::Sheet& sheet, const std::vector<std::filesystem::path>& files,
                     const std::filesystem::path& sheet_folder);

// The file's length in whole seconds, as the tag reader reports it.
Result<double> FileDuration(const std::filesystem::path& path);

// A file name as text for the records: unchanged when it is valid UTF-8, else decoded as the
// legacy sheets are (encoding::ConvertToUTF8). Names that are not UTF-8 (Latin-1 names of
// old disks) could otherwise never be serialised or synced.
std::string NameText(std::string_view bytes);

// The last element of `path` less its extension (from its last ".").
std::string Stem(std::string_view path);

// Sets a record's name and the normalized form beside it.
template <class Record>
void SetName(Record& record, std::string_view name);

}  // namespace pellar::meta
