/*
 * Collects a folder's files across its whole subtree and reads a "syncUpstream" answer. The
 * answer's top-level fields are read through their decode field table, then its "/root" member is
 * read by the folder reader as the folder named "root".
 */
#include "qozcloud/cloud_tree.h"

#include "qozcloud/folder_reader.h"

namespace pellar::qozcloud {

std::vector<SURFile> SFolder::FileList(std::initializer_list<SURFileType> kinds) const {
  std::vector<SURFile> out;
  for (SURFileType kind : kinds) {
    // Any kind other than kUpload or kDownload selects the deleted list. With kinds {kDownload,
    // kUpload}, a folder's download files come before its upload files, and only then do its
    // subfolders' files follow, depth first.
    const auto& list = kind == SURFileType::kUpload     ? upload
                       : kind == SURFileType::kDownload ? download
                                                        : deleted;
    out.insert(out.end(), list.begin(), list.end());
  }
  for (const SFolder& folder : folders) {
    auto inner = folder.FileList(kinds);
    out.insert(out.end(), inner.begin(), inner.end());
  }
  return out;
}

Status ReadSFolder(const nlohmann::json& value, std::string name, SFolder& out) {
  return ReadFolder(value, std::move(name), out);
}

Status ReadSyncUpstreamResult(const nlohmann::json& value, SyncUpstreamResult& out) {
  if (Status s = decode::Decode(value, out); !s) return s;
  // When the answer is not an object or has no "/root", a null JSON value is passed on as the root
  // instead of skipping the read.
  const auto root = value.is_object() ? value.find("/root") : value.end();
  return ReadSFolder(root != value.end() ? *root : nlohmann::json(), "root", out.root);
}

}  // namespace pellar::qozcloud
