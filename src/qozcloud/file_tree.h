#pragma once
// The tree of local files that the "sync" command describes: folders by name, each with its
// files, written as nested objects keyed "/" + folder name, each folder's files under "files".

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/errors/error.h"

namespace pellar::qozcloud {

// A local file as the "sync" command describes it.
struct File {
  std::string path;  // the full local path; not sent
  std::string name;  // the last element of the path
  std::string sha1;  // of the whole file, the tag part and the audio part, filled by the uploader
  std::string delta_sha1;
  std::string data_sha1;
  int64_t modification_time = 0;  // Unix seconds
  int64_t size = 0;
  std::string type;  // the extension without its dot, case kept
};

struct Folder {
  std::string name;
  std::vector<File> files;
  std::vector<Folder> folders;
};

// The unnamed top of a tree.
struct FileTree {
  std::vector<File> files;
  std::vector<Folder> folders;
};

// {"name", "sha1", "deltaSHA1", "dataSHA1", "modTime", "size", "t"}.
nlohmann::ordered_json FileJson(const File& file);
// The tree's JSON form: "/" members in byte order of their keys, then "files" when there are
// any; a later folder of the same name replaces an earlier one; an empty tree is {}.
nlohmann::ordered_json FileTreeJson(const FileTree& tree);

// The file at `path` from the file system, digests left empty.
Result<File> NewFile(const std::filesystem::path& path);

}  // namespace pellar::qozcloud
