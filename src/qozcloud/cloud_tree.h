#pragma once
// The user's cloud files as the "syncUpstream" answer lists them: folders whose subfolders are
// the members keyed "/" + name, each with its files in three lists.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/decode/decode.h"
#include "qozcloud/timestamp.h"

namespace pellar::qozcloud {

// One cloud file.
struct SURFile {
  std::string id;
  std::string name;
  int64_t size = 0;
  Timestamp last_change;
  std::optional<Timestamp> mod_time;  // null in the answer when unknown
  std::string sha1;
  std::string delta_sha1;
  std::string data_sha1;
  std::string url;
};
inline constexpr auto DecodeFields(const SURFile*) {
  using decode::Field;
  return decode::Fields(Field{"id", &SURFile::id}, Field{"name", &SURFile::name},
                        Field{"size", &SURFile::size}, Field{"lastChange", &SURFile::last_change},
                        Field{"modTime", &SURFile::mod_time}, Field{"sha1", &SURFile::sha1},
                        Field{"deltaSHA1", &SURFile::delta_sha1},
                        Field{"dataSHA1", &SURFile::data_sha1}, Field{"url", &SURFile::url});
}

// Which of a folder's lists.
enum class SURFileType : uint8_t { kUpload = 0, kDownload = 1, kDelete = 2 };

// One cloud folder; the root is named "root".
struct SFolder {
  int64_t id = 0;
  int64_t count = 0;
  int64_t size = 0;
  Timestamp last_change;
  std::optional<Timestamp> deleted_time;
  std::vector<SURFile> deleted;  // "delete"
  std::vector<SURFile> download;
  std::vector<SURFile> upload;
  std::string name;
  std::vector<SFolder> folders;

  // The lists of the given kinds, in the order given, then the same of each subfolder.
  std::vector<SURFile> FileList(std::initializer_list<SURFileType> kinds) const;
  bool IsDeleted() const { return deleted_time && !deleted_time->IsZero(); }
};
inline constexpr auto DecodeFields(const SFolder*) {
  using decode::Field;
  return decode::Fields(Field{"id", &SFolder::id}, Field{"count", &SFolder::count},
                        Field{"size", &SFolder::size}, Field{"lastChange", &SFolder::last_change},
                        Field{"deletedTime", &SFolder::deleted_time},
                        Field{"delete", &SFolder::deleted}, Field{"download", &SFolder::download},
                        Field{"upload", &SFolder::upload});
}
using SRootFolder = SFolder;

struct SyncUpstreamResult {
  SRootFolder root;  // "/root"
  Timestamp last_change;
  int64_t last_file_id = 0;
  int64_t last = 0;
};
inline constexpr auto DecodeFields(const SyncUpstreamResult*) {
  using decode::Field;
  return decode::Fields(Field{"lastChange", &SyncUpstreamResult::last_change},
                        Field{"lastFileId", &SyncUpstreamResult::last_file_id},
                        Field{"last", &SyncUpstreamResult::last});
}

// Reads one folder: its own members, then every "/" member as a subfolder of that name.
Status ReadSFolder(const nlohmann::json& value, std::string name, SFolder& out);
// Reads a "syncUpstream" answer.
Status ReadSyncUpstreamResult(const nlohmann::json& value, SyncUpstreamResult& out);

}  // namespace pellar::qozcloud
