#pragma once
// Relative paths in the offline cache made from names in the library (artists, albums,
// playlists, titles, extensions), which may hold anything: each name becomes exactly one
// path element, so that no name can lead out of the cache's folder or into another one.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::tasks {

// The longest file or folder name the file systems take, in bytes.
inline constexpr size_t kMaxNameBytes = 255;

// `name` with `suffix` put before its extension (the text from its last dot), the part before
// the extension cut on a UTF-8 character boundary so that the whole fits kMaxNameBytes. An
// extension too long to keep room for a name counts as part of the name.
std::string FitName(std::string_view name, std::string_view suffix = {});

// One name as one path element: cleaned lexically as a path with "/" and "\" both separators
// ("a//b/" is "a/b", "a/../b" is "b", "" is "."), then every separator and NUL left becomes
// "-" (AC/DC gives AC-DC), and ".." becomes "-", then fitted to kMaxNameBytes (FitName). "."
// stands for no element.
std::string PathElement(std::string_view name);

// The names' elements joined with "/"; an element "." adds no folder level. "." when no
// element is left.
std::string ToPath(const std::vector<std::string>& names);

}  // namespace pellar::tasks
