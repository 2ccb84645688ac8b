/*
 * Implements the admin commands "clear", "stats" and "fileTree" and the file-tree flattening.
 * Stats counts live rows per table through the library's driver. FileTree asks the storage client
 * for its folder tree, and FlattenFileTree walks that tree depth first into a JSON array, each
 * folder's files before its subfolders.
 */
#include "db/library/commands/commands.h"

#include <filesystem>

#include "services/api/v1/records.h"

namespace pellar::library {

using driver::FieldOpEq;
using driver::Where;

namespace {

Status Clear(const CommandServices& services) {
  services.library.Drop();
  return {};
}

Result<rpc::Data> Stats(const CommandServices& services) {
  driver::Query live;
  live.where = {Where("isDeleted", FieldOpEq, false)};
  // A failed count reads 0 instead of failing the command, so one unreadable table still leaves
  // the other numbers.
  auto count = [&](const driver::Record& table) -> int64_t {
    auto counted = services.library.Driver().Count(table, &live);
    return counted ? *counted : 0;
  };
  return rpc::Data{{
      {"artists", count(api::Artist::default_instance())},
      {"albums", count(api::Album::default_instance())},
      {"tracks", count(api::Track::default_instance())},
      {"playlists", count(api::Playlist::default_instance())},
      {"playlistsItems", count(api::PlaylistItem::default_instance())},
  }};
}

// Skipping empty parts keeps an empty prefix or a nameless root from adding a separator: {"",
// "Music", "a.mp3"} gives "Music/a.mp3", and {"", "", "a.mp3"} gives "a.mp3"; lexically_normal
// then folds "." and ".." steps.
std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::filesystem::path path;
  for (std::string_view part : parts) {
    if (!part.empty()) path /= part;
  }
  return path.lexically_normal().string();
}

void Walk(const interfaces::StorageFolder& folder, const std::string& prefix, nlohmann::json& out) {
  // Upload files come before download files, and all of a folder's files come before its
  // subfolders' entries.
  for (const auto* files : {&folder.upload, &folder.download}) {
    for (const interfaces::StorageFile& file : *files) {
      const int64_t modified = file.mod_time
                                   ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                         file.mod_time->time_since_epoch())
                                         .count()
                                   : 0;
      out.push_back({{"id", file.id},
                     {"key", JoinPath({prefix, folder.name, file.name})},
                     {"modified", modified},
                     {"size", file.size}});
    }
  }
  const std::string inner = JoinPath({prefix, folder.name});
  for (const interfaces::StorageFolder& sub : folder.folders) {
    // A deleted subfolder is skipped with its whole subtree; the root passed to FlattenFileTree is
    // never checked.
    if (!sub.deleted_time) Walk(sub, inner, out);
  }
}

}  // namespace

nlohmann::json FlattenFileTree(const interfaces::StorageFolder& root) {
  nlohmann::json out = nlohmann::json::array();
  Walk(root, "", out);
  return out;
}

namespace {

Result<rpc::Data> FileTree(const CommandServices& services) {
  interfaces::StorageClient* storage = services.Storage();
  // The getter can yield null until a storage client exists, so the command fails instead of
  // dereferencing it.
  if (!storage) return Fail("the storage client is not available");
  interfaces::StorageFolder root;
  if (Status status = storage->FileTree(root); !status) return std::unexpected(status.error());
  return rpc::Data{FlattenFileTree(root)};
}

}  // namespace

rpc::CommandTable AdminCommands(const CommandServices& services) {
  return rpc::Table(
      "library", services,
      {{"clear", Clear, "empties the library tables"},
       {"stats", Stats,
        "the number of live records: {artists, albums, tracks, playlists, playlistsItems}"},
       {"fileTree", FileTree,
        "the cloud storage's files: a list of {id, key (the path), modified (Unix milliseconds), "
        "size (bytes)}"}});
}

}  // namespace pellar::library
