/*
 * Turns a local file tree into the JSON of the "sync" command and builds File records from the
 * file system. Members are gathered in a std::map, so they come out in byte order of their keys.
 * Because "/" sorts before "f", folders precede "files".
 */
#include "qozcloud/file_tree.h"

#include <chrono>
#include <map>
#include <system_error>

namespace pellar::qozcloud {
namespace {

nlohmann::ordered_json FolderJson(const std::vector<File>& files,
                                  const std::vector<Folder>& folders) {
  // Assigning through the map means a later folder of the same name overwrites an earlier one.
  std::map<std::string, nlohmann::ordered_json> members;  // in byte order of their keys
  // An empty file list is left out entirely, so a folder with nothing in it becomes {}.
  if (!files.empty()) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const File& f : files) list.push_back(FileJson(f));
    members["files"] = std::move(list);
  }
  for (const Folder& folder : folders)
    members["/" + folder.name] = FolderJson(folder.files, folder.folders);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (auto& [key, value] : members) out[key] = std::move(value);
  return out;
}

}  // namespace

nlohmann::ordered_json FileJson(const File& file) {
  return {{"name", file.name},
          {"sha1", file.sha1},
          {"deltaSHA1", file.delta_sha1},
          {"dataSHA1", file.data_sha1},
          {"modTime", file.modification_time},
          {"size", file.size},
          {"t", file.type}};
}

nlohmann::ordered_json FileTreeJson(const FileTree& tree) {
  return FolderJson(tree.files, tree.folders);
}

Result<File> NewFile(const std::filesystem::path& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec) return Fail("could not read the status of " + path.string() + ": " + ec.message());
  if (!std::filesystem::exists(status)) return Fail("could not find " + path.string());
  // Non-regular files such as directories get size 0 without asking, since file_size fails on
  // them.
  const auto size =
      std::filesystem::is_regular_file(status) ? std::filesystem::file_size(path, ec) : 0;
  if (ec) return Fail("could not read the size of " + path.string() + ": " + ec.message());
  const auto modified = std::filesystem::last_write_time(path, ec);
  if (ec) return Fail("could not read the time of " + path.string() + ": " + ec.message());
  const std::string text = path.string();
  File file{.path = text, .size = static_cast<int64_t>(size)};
  // Both slash kinds split the name. For "/m/a.b.mp3", name is "a.b.mp3" and type is "mp3". For
  // "/m.d/a", the dot lies before the slash, so type stays empty.
  const size_t slash = text.find_last_of("/\\");
  file.name = slash == std::string::npos ? text : text.substr(slash + 1);
  const size_t dot = text.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    file.type = text.substr(dot + 1);
  // file_clock::to_sys moves the file clock's time onto the system clock, so the count is in Unix
  // seconds.
  file.modification_time = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::file_clock::to_sys(modified).time_since_epoch())
                               .count();
  return file;
}

}  // namespace pellar::qozcloud
