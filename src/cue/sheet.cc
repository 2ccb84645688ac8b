/*
 * Derives each track's start and length, and finds a sheet's file by name whatever its separators,
 * dot segments or extension.
 */
#include "cue/sheet.h"

#include <algorithm>
#include <filesystem>

namespace pellar::cue {

Time Track::StartTime() const {
  // INDEX 01 gives the start when present, otherwise the first index does; a track with no index
  // starts at zero.
  if (indexes.empty()) return {};
  for (const Index& index : indexes) {
    if (index.number == 1) return index.time;
  }
  return indexes.front().time;
}

// Clamped so that a track ending before its start reports 0, as a last track does when its file's
// duration is 0.
double Track::Duration() const { return std::max(0.0, end_position - start_position); }

std::string_view WithoutExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  const size_t slash = name.find_last_of("/\\");
  // A dot before the last separator belongs to a directory, so "v1.2/track" comes back whole.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return name;
  }
  return name.substr(0, dot);
}

std::string FileNameOf(std::string_view written) {
  std::string name(written);
  std::ranges::replace(name, '\\', '/');
  return name;
}

std::string NormalName(std::string_view name) {
  return std::filesystem::path(name).lexically_normal().generic_string();
}

const File* Sheet::FindFile(std::string_view name) const {
  const std::string wanted = NormalName(name);
  const std::string_view stem = WithoutExtension(wanted);
  for (const File& file : files) {
    // Stems are compared, so "01.wav" finds a FILE written as "01.flac"; the first match wins.
    if (WithoutExtension(NormalName(file.name)) == stem) return &file;
  }
  return nullptr;
}

int Sheet::FileTrackCount(std::string_view name) const {
  const File* file = FindFile(name);
  return file ? static_cast<int>(file->tracks.size()) : 0;
}

std::vector<Track> Sheet::FileTracks(std::string_view name) const {
  const File* file = FindFile(name);
  return file ? file->tracks : std::vector<Track>{};
}

int Sheet::TracksCount() const {
  int count = 0;
  for (const File& file : files) count += static_cast<int>(file.tracks.size());
  return count;
}

}  // namespace pellar::cue
