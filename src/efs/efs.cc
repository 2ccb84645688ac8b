/*
 * Answers lookups into the sorted table of built-in files. Each public call first maps a name to
 * its path under "data" with name2path, then binary-searches the table by that path. A path is a
 * file when an entry equals it, and a folder when some entry begins with it plus "/", so folders
 * have no entries of their own. ReadDir walks the whole table and relies on the sort to keep a
 * child's entries together, and ReleasePages gives back the pages that reading some bytes brought
 * in.
 */
#include "efs/efs.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "efs/embedded.h"

namespace pellar::efs {
namespace {

Error NotFound(std::string_view path) {
  return Error("open " + std::string(path) + ": file does not exist", ErrorCode::kNotFound);
}

// Entries sorted by path; the folders are those with an entry below them.
bool IsFolder(std::string_view path) {
  // The trailing "/" stops "data/a" from counting as a folder just because "data/ab.txt" exists.
  std::string prefix = std::string(path) + "/";
  auto files = EmbeddedFiles();
  auto it =
      std::lower_bound(files.begin(), files.end(), prefix,
                       [](const EmbeddedFile& f, const std::string& p) { return f.path < p; });
  // lower_bound gives the first entry not below the prefix in sort order, and it lies inside the
  // folder only if it starts with the prefix: "data/static/" finds "data/static/app.js".
  return it != files.end() && it->path.starts_with(prefix);
}

}  // namespace

std::string name2path(std::string_view name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  size_t first = path.find_first_not_of('/');
  // An empty name, or one made only of slashes, is the root "data" itself.
  if (first == std::string::npos) return "data";
  size_t last = path.find_last_not_of('/');
  // For example, "\static\app.js/" becomes "/static/app.js/", is trimmed to "static/app.js" and
  // gives "data/static/app.js"; doubled slashes inside the name stay.
  return "data/" + path.substr(first, last - first + 1);
}

Result<File> Open(std::string_view name) {
  std::string path = name2path(name);
  auto files = EmbeddedFiles();
  auto it =
      std::lower_bound(files.begin(), files.end(), path,
                       [](const EmbeddedFile& f, const std::string& p) { return f.path < p; });
  // An exact match is a file, and its bytes and etag are views into the table.
  if (it != files.end() && it->path == path)
    return File{.path = path, .is_dir = false, .data = it->data, .etag = it->etag};
  // Without an exact entry the path can still be a folder, known only from the entries below it.
  if (IsFolder(path)) return File{.path = path, .is_dir = true};
  return Fail(NotFound(path));
}

Result<std::vector<DirEntry>> ReadDir(std::string_view name) {
  std::string path = name2path(name);
  // A folder exists only through its entries, so a path with nothing below it is not found.
  if (!IsFolder(path)) return Fail(NotFound(path));
  std::string prefix = path + "/";
  std::vector<DirEntry> entries;
  for (const EmbeddedFile& f : EmbeddedFiles()) {
    if (!f.path.starts_with(prefix)) continue;
    std::string_view rest = f.path.substr(prefix.size());
    size_t slash = rest.find('/');
    // The child's name runs up to the next slash, and a slash means the entry lies deeper, so the
    // child is a folder: prefix "data/" and "data/static/app.js" give "static", marked as a
    // folder.
    DirEntry entry{std::string(rest.substr(0, slash)), slash != std::string_view::npos};
    // All entries sharing the prefix "data/static/" sit next to each other in the sorted table, so
    // comparing with the last pushed entry is enough to drop repeats.
    if (entries.empty() || entries.back().name != entry.name) entries.push_back(entry);
  }
  return entries;
}

Result<std::string_view> ReadFile(std::string_view name) {
  auto file = Open(name);
  if (!file) return Fail(file.error());
  // A folder has no bytes, so reading one is an error rather than empty data.
  if (file->is_dir) return Fail("read " + file->path + ": is a directory");
  return file->data;
}

// Folders count as existing too, since Open succeeds for them.
bool IsFileExists(std::string_view name) { return static_cast<bool>(Open(name)); }

void ReleasePages(std::string_view data) {
  // The whole pages inside the bytes: those at either end may hold other data. The bytes are
  // read-only pages of the program file, so dropping them loses nothing.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data.data());
  // The start is rounded up and the end rounded down to page boundaries. The mask needs the page
  // size to be a power of two. With 4096-byte pages, start 5000 and size 10000 give first 8192 and
  // end 12288, so one page is released; bytes that span no whole page release nothing.
  const std::uintptr_t first = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + data.size()) & ~(page - 1);
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

}  // namespace pellar::efs
