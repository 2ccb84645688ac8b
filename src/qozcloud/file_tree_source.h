#pragma once
// The library's view of the storage client: the user's cloud files for "library.fileTree".

#include "interfaces/storage_client.h"
#include "qozcloud/client.h"

namespace pellar::qozcloud {

class FileTreeSource : public interfaces::StorageClient {
 public:
  // `client` outlives this source.
  explicit FileTreeSource(const Client& client) : client_(client) {}
  Status FileTree(interfaces::StorageFolder& root) override;

 private:
  const Client& client_;
};

// The interface's form of a cloud folder.
interfaces::StorageFolder ToStorageFolder(const SFolder& folder);

}  // namespace pellar::qozcloud
