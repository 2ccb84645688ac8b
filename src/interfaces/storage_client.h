#pragma once
// What the library uses of the cloud storage client: the user's file tree.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/error.h"

namespace pellar::interfaces {

struct StorageFile {
  std::string id;
  std::string name;
  int64_t size = 0;  // bytes
  std::optional<std::chrono::system_clock::time_point> mod_time;
};

struct StorageFolder {
  std::string name;
  std::vector<StorageFile> upload;
  std::vector<StorageFile> download;
  std::vector<StorageFile> deleted;
  std::vector<StorageFolder> folders;
  std::optional<std::chrono::system_clock::time_point> deleted_time;  // set for a deleted folder
};

class StorageClient {
 public:
  virtual ~StorageClient() = default;
  // Asks the storage service for the user's file tree and fills `root`.
  virtual Status FileTree(StorageFolder& root) = 0;
};

}  // namespace pellar::interfaces
