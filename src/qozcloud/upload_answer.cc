/*
 * Reads the "sync" answer into a folder tree, flattens that tree into files tagged with their
 * action, and adds a check hash to a file's address.
 */
#include "qozcloud/upload_answer.h"

#include <fstream>

#include "qozcloud/folder_reader.h"

#include "lib/openssl/sha1.h"

namespace pellar::qozcloud {

std::vector<URFile> FoldersFiles(const std::vector<URFolder>& folders) {
  std::vector<URFile> out;
  for (const URFolder& folder : folders) {
    uint32_t action = 0;
    // A list's place is its action: upload 0, download 1, delete 2, which is how URFile's Is*
    // tests read it.
    for (const auto* list : {&folder.upload, &folder.download, &folder.deleted}) {
      for (URFile file : *list) {
        file.action = action;
        out.push_back(std::move(file));
      }
      ++action;
    }
    auto inner = FoldersFiles(folder.folders);
    out.insert(out.end(), inner.begin(), inner.end());
  }
  return out;
}

std::vector<URFile> UploadResponse::FileList() const { return FoldersFiles({root}); }

Status ReadURFolder(const nlohmann::json& value, std::string name, URFolder& out) {
  return ReadFolder(value, std::move(name), out);
}

Status ReadUploadResponse(const nlohmann::json& value, UploadResponse& out) {
  if (Status s = decode::Decode(value, out); !s) return s;
  const auto root = value.find("/root");
  // With no "/root" member, a null is read, so the root is left empty but still named "root".
  return ReadURFolder(root != value.end() ? *root : nlohmann::json(), "root", out.root);
}

Status AppendCheckHash(URFile& file) {
  constexpr std::streamsize kBlock = 1024;
  std::ifstream in(file.path, std::ios::binary | std::ios::ate);
  if (!in) return Fail("could not open " + file.path);
  const std::streamoff size = in.tellg();
  // The file is opened at its end, so tellg gives its size; seek may equal that size, and then the
  // read below fails.
  if (file.seek < 0 || file.seek > size || !in.seekg(file.seek))
    return Fail("could not seek in " + file.path);
  // Exactly one block: a file with less than that after the seek has no check hash.
  std::string block(static_cast<size_t>(kBlock), '\0');
  // A 1500-byte file with seek 400 hashes bytes 400 to 1423; with seek 500 only 1000 bytes remain,
  // so it fails and leaves `url` as it was.
  if (!in.read(block.data(), kBlock) || in.gcount() != kBlock) return Fail("unexpected EOF");
  std::string digest = openssl::Hex(openssl::Sha1::Of(block));
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  file.url += "&bl=" + digest;
  return {};
}

}  // namespace pellar::qozcloud
