#pragma once
// Relative paths in the offline cache made from names in the library (artists, albums,
// playlists, titles, extensions), which may hold anything: each name becomes exactly one
// path element, so that no name can lead out of the cache's folder or into another one.

#include <string>
#include <string_view>
#include <vector>

namespace pellar::tasks {

// One name as one path element: cleaned lexically as a path with "/" and "\" both separators
// ("a//b/" is "a/b", "a/../b" is "b", "" is "."), then every separator and NUL left becomes
// "-" (AC/DC gives AC-DC), and ".." becomes "-". "." stands for no element.
std::string PathElement(std::string_view name);

// The names' elements joined with "/"; an element "." adds no folder level. "." when no
// element is left.
std::string ToPath(const std::vector<std::string>& names);

}  // namespace pellar::tasks
