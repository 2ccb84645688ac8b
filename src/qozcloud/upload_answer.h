#pragma once
// The "sync" answer: which of the described files the service wants uploaded, checked,
// downloaded or deleted, as a tree of folders like the "syncUpstream" one.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/decode/decode.h"
#include "qozcloud/timestamp.h"

namespace pellar::qozcloud {

// One file the service wants handled.
struct URFile {
  int64_t only_check = 0;  // "onlyCheck"
  int64_t seek = 0;        // a byte offset into the local file
  std::string id;          // the cloud file item id
  std::string name;
  std::string url;  // an address without its scheme
  // Not in the answer: 0 upload, 1 download, 2 delete, from the list it came from; and the
  // local path, set by the uploader.
  uint32_t action = 0;
  std::string path;

  bool IsOnlyCheck() const { return action == 0 && only_check == 1 && seek != 0; }
  bool IsMetaUpload() const { return action == 0 && only_check == 0 && seek != 0; }
  bool IsFullUpload() const { return action == 0 && only_check == 0 && seek == 0; }
  bool IsDownload() const { return action == 1; }
  bool IsDelete() const { return action == 2; }
};
inline constexpr auto DecodeFields(const URFile*) {
  using decode::Field;
  return decode::Fields(Field{"onlyCheck", &URFile::only_check}, Field{"seek", &URFile::seek},
                        Field{"id", &URFile::id}, Field{"name", &URFile::name},
                        Field{"url", &URFile::url});
}

struct URFolder {
  int64_t id = 0;
  int64_t count = 0;
  int64_t size = 0;
  Timestamp last_change;
  std::vector<URFile> upload;
  std::vector<URFile> download;
  std::vector<URFile> deleted;  // "delete"
  std::string name;
  std::vector<URFolder> folders;
};
inline constexpr auto DecodeFields(const URFolder*) {
  using decode::Field;
  return decode::Fields(Field{"id", &URFolder::id}, Field{"count", &URFolder::count},
                        Field{"size", &URFolder::size}, Field{"lastChange", &URFolder::last_change},
                        Field{"upload", &URFolder::upload}, Field{"download", &URFolder::download},
                        Field{"delete", &URFolder::deleted});
}
using URRootFolder = URFolder;

struct UploadResponse {
  std::string cmd;
  int64_t device_id = 0;  // "deviceID"
  Timestamp last_sync;
  URRootFolder root;  // "/root"

  // FoldersFiles of the root alone.
  std::vector<URFile> FileList() const;
};
inline constexpr auto DecodeFields(const UploadResponse*) {
  using decode::Field;
  return decode::Fields(Field{"cmd", &UploadResponse::cmd},
                        Field{"deviceID", &UploadResponse::device_id},
                        Field{"lastSync", &UploadResponse::last_sync});
}

// Each folder's upload entries (action 0), download entries (1) and delete entries (2), then
// the same for its subfolders.
std::vector<URFile> FoldersFiles(const std::vector<URFolder>& folders);

// Reads one folder: its own members, then every "/" member as a subfolder of that name.
Status ReadURFolder(const nlohmann::json& value, std::string name, URFolder& out);
Status ReadUploadResponse(const nlohmann::json& value, UploadResponse& out);

// Appends "&bl=" and the upper-case SHA-1 of the 1024 bytes at "seek" of the file at `path`
// to `url`; fails, leaving it unchanged, when fewer than 1024 bytes are there. Of a file
// of 1024 bytes or less the block is what it holds from "seek" to its end.
Status AppendCheckHash(URFile& file);

}  // namespace pellar::qozcloud
