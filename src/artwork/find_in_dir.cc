/*
 * Finds a folder's cover image. FindInDir builds a Search with five name prefixes. Walk lists each
 * folder sorted by name and enters its real subfolders. Consider keeps the largest matching image
 * file seen so far.
 */
#include "artwork/find_in_dir.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace pellar::artwork {
namespace {

namespace fs = std::filesystem;

// Endings are matched as substrings of this text, so ".tif" is found inside ".tiff.tif".
constexpr std::string_view kImageEndings = ".jpeg.jpg.png.gif.bmp.tiff.tif.webp";

std::string Lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

struct Search {
  std::array<std::string, 5> prefixes;
  fs::path best;
  uintmax_t best_size = 0;
  bool found = false;

  void Consider(const fs::path& path, uintmax_t size) {
    const std::string name = Lower(path.filename().string());
    const size_t dot = name.rfind('.');
    // A name such as ".png" has its dot at 0 and is skipped.
    if (dot == std::string::npos || dot == 0) return;  // no ending, or no stem
    const std::string_view ext = std::string_view(name).substr(dot);
    const std::string_view stem = std::string_view(name).substr(0, dot);
    if (kImageEndings.find(ext) == std::string_view::npos) return;
    // Empty prefixes are passed over, because one would match every stem. The folder's own name is
    // empty for a root path.
    const bool named = std::ranges::any_of(
        prefixes, [&](const std::string& p) { return !p.empty() && stem.starts_with(p); });
    if (!named) return;
    // Only a strictly larger size replaces the best, so on a tie the first image in walk order is
    // kept.
    if (!found || size > best_size) {
      best = path, best_size = size, found = true;
    }
  }

  // Files of a folder first by name, folders entered in their place among them.
  void Walk(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      entries.push_back(*it);
    std::ranges::sort(entries, {},
                      [](const fs::directory_entry& e) { return e.path().filename(); });
    for (const fs::directory_entry& entry : entries) {
      std::error_code status_ec;
      // Symbolic links to folders are not followed, so a link loop cannot trap the walk.
      if (entry.is_directory(status_ec) && !entry.is_symlink(status_ec)) {
        // Once any image is found, later subfolders are not entered, though this folder's files
        // still compete.
        if (!found) Walk(entry.path());
        continue;
      }
      // This branch is reached by a symbolic link to a folder, which is skipped.
      if (entry.is_directory(status_ec)) continue;
      const uintmax_t size = entry.file_size(status_ec);
      if (!status_ec) Consider(entry.path(), size);
    }
  }
};

}  // namespace

fs::path FindInDir(const fs::path& dir) {
  fs::path own = dir;
  // A trailing separator leaves an empty file name, so the parent's is used: "music/Abbey/" gives
  // the prefix "abbey".
  if (!own.has_filename()) own = own.parent_path();
  Search search{{"cover", "folder", "front", "artwork", Lower(own.filename().string())}};
  search.Walk(dir);
  return search.found ? search.best : fs::path();
}

}  // namespace pellar::artwork
