#pragma once
// The read-only set of files built into the program, all under the folder "data": the web
// interface and whatever else ships inside the executable. Names use slashes or
// backslashes and are looked up below "data".

#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.h"

namespace pellar::efs {

// One built-in file or folder. The bytes live as long as the program.
struct File {
  std::string path;  // below the set's root: "data/index.html", "data/static"
  bool is_dir = false;
  std::string_view data;  // empty for a folder
  std::string_view etag;  // empty for a folder
};

struct DirEntry {
  std::string name;  // the last path element
  bool is_dir = false;
};

// Backslashes become slashes, slashes are trimmed from both ends, and the result is put
// under "data": "index.html" gives "data/index.html", "" gives "data".
std::string name2path(std::string_view name);

// kNotFound when the set has no such file or folder.
Result<File> Open(std::string_view name);
// The folder's entries in name order.
Result<std::vector<DirEntry>> ReadDir(std::string_view name);
Result<std::string_view> ReadFile(std::string_view name);
bool IsFileExists(std::string_view name);

// Gives back the memory that reading a built-in file's bytes took: their pages leave the
// process and are read from the program file again when next needed. For a large file read
// once, as the 6 MiB updater program compared with its file (and written when that differs) at
// every start.
void ReleasePages(std::string_view data);

}  // namespace pellar::efs
