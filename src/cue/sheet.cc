#include "cue/sheet.h"

#include <algorithm>

namespace pellar::cue {

Time Track::StartTime() const {
  if (Indexes.empty()) return {};
  for (const Index& index : Indexes) {
    if (index.Number == 1) return index.Time;
  }
  return Indexes.front().Time;
}

double Track::Duration() const { return std::max(0.0, EndPosition - StartPosition); }

std::string_view WithoutExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  const size_t slash = name.find_last_of("/\\");
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return name;
  }
  return name.substr(0, dot);
}

const File* Sheet::FindFile(std::string_view name) const {
  const std::string_view stem = WithoutExtension(name);
  for (const File& file : Files) {
    if (WithoutExtension(file.Name) == stem) return &file;
  }
  return nullptr;
}

int Sheet::FileTrackCount(std::string_view name) const {
  const File* file = FindFile(name);
  return file ? static_cast<int>(file->Tracks.size()) : 0;
}

std::vector<Track> Sheet::FileTracks(std::string_view name) const {
  const File* file = FindFile(name);
  return file ? file->Tracks : std::vector<Track>{};
}

int Sheet::TracksCount() const {
  int count = 0;
  for (const File& file : Files) count += static_cast<int>(file.Tracks.size());
  return count;
}

}  // namespace pellar::cue
